// Starts a program on the current X display and reports, in milliseconds from its start, when the
// page first paints and when it first answers a click:
//   paint:  more than <colours> distinct colours in the paint area (text drawn where the start-up
//           screen is one flat colour);
//   answer: from the paint on, a click at (x, y), again every 100 ms until answered, changes more
//           than <share> of the answer area from how it looked when the page painted.
// The screen is read through shared memory (MIT-SHM); input goes through XTEST. Polls every 2 ms;
// the program is ended with SIGTERM after. With VELQUIST_STARTUP_TRACE set, the program gets the
// probe's start in it (CLOCK_MONOTONIC, ms), so that its own time stamps count from there.
//
//   page_start_probe <px,py,pw,ph> <colours> <cx,cy> <ax,ay,aw,ah> <share> <timeout-ms> program [args...]
//     -> prints "<paint-ms> <answer-ms>", or "timeout" for what was not seen
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Area {
  int x, y, w, h;
  XImage* image;
  XShmSegmentInfo segment;
};

static int open_area(Display* display, Window root, struct Area* a) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  a->image =
      XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, NULL, &a->segment, a->w, a->h);
  if (!a->image) return 0;
  a->segment.shmid =
      shmget(IPC_PRIVATE, (size_t)a->image->bytes_per_line * a->image->height, IPC_CREAT | 0600);
  if (a->segment.shmid < 0) return 0;
  a->segment.shmaddr = a->image->data = shmat(a->segment.shmid, NULL, 0);
  a->segment.readOnly = False;
  // Marked for removal at once: it goes with the probe however the probe ends.
  shmctl(a->segment.shmid, IPC_RMID, NULL);
  if (a->image->data == (char*)-1 || !XShmAttach(display, &a->segment)) return 0;
  XSync(display, False);
  return 1;
}

static int read_area(Display* display, Window root, struct Area* a) {
  return XShmGetImage(display, root, a->image, a->x, a->y, AllPlanes);
}

static int count_colours(XImage* image, int limit) {
  unsigned long seen[64];
  int count = 0;
  for (int y = 0; y < image->height; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      unsigned long pixel = XGetPixel(image, x, y);
      int known = 0;
      for (int i = 0; i < count && !known; ++i) known = seen[i] == pixel;
      if (!known) {
        if (count == 64 || count > limit) return count;
        seen[count++] = pixel;
      }
    }
  }
  return count;
}

static double changed_share(XImage* now, const char* before) {
  long changed = 0, total = 0;
  const int bytes = now->bits_per_pixel / 8;
  for (int y = 0; y < now->height; y += 4) {
    const char* a = now->data + (size_t)y * now->bytes_per_line;
    const char* b = before + (size_t)y * now->bytes_per_line;
    for (int x = 0; x < now->width; x += 4, ++total)
      changed += memcmp(a + x * bytes, b + x * bytes, bytes) != 0;
  }
  return total ? (double)changed / total : 0;
}

static void click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: %s px,py,pw,ph colours cx,cy ax,ay,aw,ah share timeout-ms program [args...]\n",
            argv[0]);
    return 2;
  }
  struct Area paint = {0}, answer = {0};
  int cx, cy;
  if (sscanf(argv[1], "%d,%d,%d,%d", &paint.x, &paint.y, &paint.w, &paint.h) != 4 ||
      sscanf(argv[3], "%d,%d", &cx, &cy) != 2 ||
      sscanf(argv[4], "%d,%d,%d,%d", &answer.x, &answer.y, &answer.w, &answer.h) != 4) {
    fprintf(stderr, "bad area\n");
    return 2;
  }
  const int colours = atoi(argv[2]);
  const double share = atof(argv[5]);
  const double timeout = atof(argv[6]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  int event, error, major, minor;
  if (!XShmQueryExtension(display) || !XTestQueryExtension(display, &event, &error, &major, &minor) ||
      !open_area(display, root, &paint) || !open_area(display, root, &answer)) {
    fprintf(stderr, "no MIT-SHM or XTEST\n");
    return 2;
  }
  const size_t answer_bytes = (size_t)answer.image->bytes_per_line * answer.image->height;
  char* before = malloc(answer_bytes);

  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    // A program that traces its start measures from the same moment.
    if (getenv("VELQUIST_STARTUP_TRACE")) {
      char origin[32];
      snprintf(origin, sizeof origin, "%.3f", start);
      setenv("VELQUIST_STARTUP_TRACE", origin, 1);
    }
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  double painted = -1, answered = -1, last_click = -1;
  while (now_ms() - start < timeout) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (painted < 0) {
      if (read_area(display, root, &paint) && count_colours(paint.image, colours) > colours) {
        painted = now_ms() - start;
        read_area(display, root, &answer);
        memcpy(before, answer.image->data, answer_bytes);
      }
    } else {
      const double t = now_ms();
      if (last_click < 0 || t - last_click >= 100) {
        click(display, cx, cy);
        last_click = t;
      }
      if (read_area(display, root, &answer) && changed_share(answer.image, before) > share) {
        answered = now_ms() - start;
        break;
      }
    }
    usleep(2000);
  }
  if (painted < 0)
    printf("timeout\n");
  else if (answered < 0)
    printf("%.1f timeout\n", painted);
  else
    printf("%.1f %.1f\n", painted, answered);
  fflush(stdout);
  kill(child, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return 0;
    usleep(20000);
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}

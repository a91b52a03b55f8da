// Starts a program on the current X display and reports, in milliseconds, when the screen first
// shows a painted page: more than `colours` distinct colours in a grid sample of the root window
// (a bare window shows one or two). Polls every 2 ms; the program is ended with SIGTERM after.
// The screen is read through shared memory (MIT-SHM) where the server offers it: a full picture
// through the socket costs the server and the probe tens of milliseconds per look on a busy
// machine, which the probe would count as the program's.
//
//   first_paint_probe <colours> <timeout-ms> program [args...]   ->  prints "<ms>" or "timeout"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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

struct Screen {
  Display* display;
  Window root;
  int width, height;
  XImage* shared;  // null: read through the socket
  XShmSegmentInfo segment;
};

static void open_shared(struct Screen* s, XWindowAttributes* attributes) {
  s->shared = NULL;
  if (!XShmQueryExtension(s->display)) return;
  XImage* image = XShmCreateImage(s->display, attributes->visual, attributes->depth, ZPixmap, NULL, &s->segment,
                                  s->width, s->height);
  if (!image) return;
  s->segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
  if (s->segment.shmid < 0) {
    XDestroyImage(image);
    return;
  }
  s->segment.shmaddr = image->data = shmat(s->segment.shmid, NULL, 0);
  s->segment.readOnly = False;
  // Marked for removal at once: it goes with the probe however the probe ends.
  shmctl(s->segment.shmid, IPC_RMID, NULL);
  if (image->data == (char*)-1 || !XShmAttach(s->display, &s->segment)) {
    XDestroyImage(image);
    return;
  }
  XSync(s->display, False);
  s->shared = image;
}

static int count_colours(XImage* image, int limit) {
  const unsigned long mask = image->depth >= 32 ? 0xffffffffUL : (1UL << image->depth) - 1;
  unsigned long seen[64];
  int count = 0;
  for (int y = 0; y < image->height && count <= limit; y += 4) {
    for (int x = 0; x < image->width && count <= limit; x += 4) {
      unsigned long pixel = image->bits_per_pixel == 32
                                ? ((uint32_t*)(image->data + (size_t)y * image->bytes_per_line))[x] & mask
                                : XGetPixel(image, x, y);
      int known = 0;
      for (int i = 0; i < count; i++) known |= seen[i] == pixel;
      if (!known && count < 64) seen[count++] = pixel;
    }
  }
  return count;
}

static int distinct_colours(struct Screen* s, int limit) {
  if (s->shared) {
    if (!XShmGetImage(s->display, s->root, s->shared, 0, 0, AllPlanes)) return 0;
    return count_colours(s->shared, limit);
  }
  XImage* image = XGetImage(s->display, s->root, 0, 0, s->width, s->height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int count = count_colours(image, limit);
  XDestroyImage(image);
  return count;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <colours> <timeout-ms> program [args...]\n", argv[0]);
    return 2;
  }
  int limit = atoi(argv[1]);
  double timeout = atof(argv[2]);
  struct Screen screen;
  screen.display = XOpenDisplay(NULL);
  if (!screen.display) return 2;
  screen.root = DefaultRootWindow(screen.display);
  XWindowAttributes attributes;
  XGetWindowAttributes(screen.display, screen.root, &attributes);
  screen.width = attributes.width;
  screen.height = attributes.height;
  open_shared(&screen, &attributes);

  double started = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  double painted = -1;
  while (now_ms() - started < timeout) {
    if (distinct_colours(&screen, limit) > limit) {
      painted = now_ms() - started;
      break;
    }
    usleep(2000);
  }
  if (painted < 0) printf("timeout\n");
  else printf("%.0f\n", painted);
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  return painted < 0;
}

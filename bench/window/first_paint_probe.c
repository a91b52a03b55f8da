// Starts a program on the current X display and reports, in milliseconds, when the screen first
// shows a painted page: more than `colours` distinct colours in a grid sample of the root window
// (a bare window shows one or two). Polls every 2 ms; the program is ended with SIGTERM after.
//
//   first_paint_probe <colours> <timeout-ms> program [args...]   ->  prints "<ms>" or "timeout"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int distinct_colours(Display* display, Window root, int width, int height, int limit) {
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long seen[64];
  int count = 0;
  for (int y = 0; y < height && count <= limit; y += 4) {
    for (int x = 0; x < width && count <= limit; x += 4) {
      unsigned long pixel = XGetPixel(image, x, y);
      int known = 0;
      for (int i = 0; i < count; i++) known |= seen[i] == pixel;
      if (!known && count < 64) seen[count++] = pixel;
    }
  }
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
  Display* display = XOpenDisplay(NULL);
  if (!display) return 2;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);

  double started = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  double painted = -1;
  while (now_ms() - started < timeout) {
    if (distinct_colours(display, root, attributes.width, attributes.height, limit) > limit) {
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

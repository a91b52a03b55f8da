// Starts a program on the current X display and records every distinct picture of the screen it
// shows for a while: each one is written as <folder>/frame-<n>.ppm and listed on standard output as
// "<ms since start> <distinct colours, up to 64> <file>". The program is ended with SIGTERM after.
//
//   screen_frames <folder> <milliseconds> program [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> <milliseconds> program [args...]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const double limit = std::atof(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  const int width = attributes.width, height = attributes.height;

  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  std::vector<unsigned char> last;
  int count = 0;
  while (since(start) < limit && count < 200) {
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) break;
    const double at = since(start);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        if (colours.size() < 64) colours.insert(pixel);
        unsigned char* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        out[0] = (pixel >> 16) & 0xff;
        out[1] = (pixel >> 8) & 0xff;
        out[2] = pixel & 0xff;
      }
    }
    XDestroyImage(image);
    if (rgb != last) {
      const std::string file = folder + "/frame-" + std::to_string(count++) + ".ppm";
      std::ofstream out(file, std::ios::binary);
      out << "P6\n" << width << " " << height << "\n255\n";
      out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
      std::printf("%.0f %zu %s\n", at, colours.size(), file.c_str());
      std::fflush(stdout);
      last = std::move(rgb);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}

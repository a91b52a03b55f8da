/*
 * Decides whether drawing will be done by a GPU, going from the cheapest evidence to the
 * costliest. An environment override or the lack of a render node settles it as software at once;
 * otherwise a throwaway EGL context is made and its renderer string is matched against known
 * software names. The first caller of display_rendering() pays for this, and the result is kept
 * for the life of the process.
 */
#include "shell/gtk/gpu_probe.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velquist::shell {
namespace {

// The few EGL entry points the probe needs, looked up at run time: the app does not link EGL, and
// a machine without it simply answers Unknown.
using EglProc = void* (*)(const char*);
using GetPlatformDisplay = void* (*)(unsigned, void*, const int*);
using GetDisplay = void* (*)(void*);
using Initialize = unsigned (*)(void*, int*, int*);
using BindApi = unsigned (*)(unsigned);
using CreateContext = void* (*)(void*, void*, void*, const int*);
using MakeCurrent = unsigned (*)(void*, void*, void*, void*);
using DestroyContext = unsigned (*)(void*, void*);
using Terminate = unsigned (*)(void*);
using GetString = const unsigned char* (*)(unsigned);

constexpr unsigned kPlatformSurfacelessMesa = 0x31DD;
constexpr unsigned kOpenGlEsApi = 0x30A0;
constexpr int kContextClientVersion = 0x3098;
constexpr int kNone = 0x3038;
constexpr unsigned kGlRenderer = 0x1F01;

bool has_render_node() {
  // With the error code, a missing /dev/dri gives an empty range and so false, where the overload
  // without it would throw.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The GL renderer a surfaceless EGL context gets on this machine: the driver WebKit's own GL
// will load. Empty when any step fails.
std::string egl_renderer() {
  void* lib = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return {};
  std::string renderer;
  auto proc = reinterpret_cast<EglProc>(::dlsym(lib, "eglGetProcAddress"));
  auto sym = [&](const char* name) { return proc ? proc(name) : nullptr; };
  auto platform_display = reinterpret_cast<GetPlatformDisplay>(sym("eglGetPlatformDisplayEXT"));
  auto get_display = reinterpret_cast<GetDisplay>(::dlsym(lib, "eglGetDisplay"));
  auto initialize = reinterpret_cast<Initialize>(::dlsym(lib, "eglInitialize"));
  auto bind_api = reinterpret_cast<BindApi>(::dlsym(lib, "eglBindAPI"));
  auto create_context = reinterpret_cast<CreateContext>(::dlsym(lib, "eglCreateContext"));
  auto make_current = reinterpret_cast<MakeCurrent>(::dlsym(lib, "eglMakeCurrent"));
  auto destroy_context = reinterpret_cast<DestroyContext>(::dlsym(lib, "eglDestroyContext"));
  auto terminate = reinterpret_cast<Terminate>(::dlsym(lib, "eglTerminate"));
  if (initialize && bind_api && create_context && make_current && destroy_context && terminate) {
    // The choice rests on which entry point was found: when the surfaceless one exists but yields
    // no display, the default display is not tried and the answer stays empty.
    void* display = platform_display ? platform_display(kPlatformSurfacelessMesa, nullptr, nullptr)
                    : get_display    ? get_display(nullptr)
                                     : nullptr;
    if (display && initialize(display, nullptr, nullptr)) {
      const int attributes[] = {kContextClientVersion, 2, kNone};
      void* context =
          bind_api(kOpenGlEsApi) ? create_context(display, nullptr, nullptr, attributes) : nullptr;
      // No draw or read surface is passed: the context need only be current for glGetString to
      // answer.
      if (context && make_current(display, nullptr, nullptr, context)) {
        auto get_string = reinterpret_cast<GetString>(sym("glGetString"));
        const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
        // Copied at once because the driver owns the characters, which may go with the context and
        // library released below.
        if (name) renderer = reinterpret_cast<const char*>(name);
        make_current(display, nullptr, nullptr, nullptr);
      }
      if (context) destroy_context(display, context);
      terminate(display);
    }
  }
  ::dlclose(lib);
  return renderer;
}

Rendering probe() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and "0" fall through to the probe; "1" ends it here, before EGL is loaded.
  if (forced && *forced && std::string_view(forced) != "0") return Rendering::Software;
  if (!has_render_node()) return Rendering::Software;
  const std::string renderer = egl_renderer();
  if (renderer.empty()) return Rendering::Unknown;
  return is_software_renderer(renderer) ? Rendering::Software : Rendering::Hardware;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
  // would be undefined behaviour.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matched as substrings, since a renderer string may carry more than the name: "llvmpipe (256
  // bits)" contains "llvmpipe" and gives true.
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"}) {
    if (lower.find(soft) != std::string::npos) return true;
  }
  return false;
}

Rendering display_rendering() {
  // A function-local static is initialised once even with several threads: simultaneous first
  // callers wait for the same probe.
  static const Rendering decided = probe();
  return decided;
}

std::string_view rendering_name(Rendering rendering) {
  switch (rendering) {
    case Rendering::Hardware:
      return "hardware";
    case Rendering::Software:
      return "software";
    case Rendering::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace velquist::shell

#include "shell/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace velquist::shell {

Result<const WindowModule*> load_window_module() {
  static std::once_flag once;
  static Result<const WindowModule*> loaded = fail("the window module was not loaded");
  std::call_once(once, [] {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      loaded = failf("cannot find the running executable: {}", ec.message());
      return;
    }
    const auto file = executable.parent_path() / kWindowModuleFile;
    // Never closed: GTK and WebKit cannot be unloaded once started.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded = failf("cannot load the window module: {}", why ? why : file.string());
      return;
    }
    using Entry = const WindowModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
    const WindowModule* module = entry ? entry() : nullptr;
    if (module == nullptr) {
      loaded = failf("{} has no window entry point", file.string());
      return;
    }
    loaded = module;
  });
  return loaded;
}

}  // namespace velquist::shell

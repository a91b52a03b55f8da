#include "shell/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace velquist::shell {

namespace {

// The module `file_name` beside the running executable and what its entry point `entry_name`
// returns; `what` names it in the reasons.
template <class Module>
Result<const Module*> load_module(const char* file_name, const char* entry_name, const char* what) {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("cannot find the running executable: {}", ec.message());
  const auto file = executable.parent_path() / file_name;
  // Never closed: GTK and WebKit cannot be unloaded once started.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return failf("cannot load the {} module: {}", what, why ? why : file.string());
  }
  using Entry = const Module* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, entry_name));
  const Module* module = entry ? entry() : nullptr;
  if (module == nullptr) return failf("{} has no {} entry point", file.string(), what);
  return module;
}

}  // namespace

Result<const WindowModule*> load_window_module() {
  static std::once_flag once;
  static Result<const WindowModule*> loaded = fail("the window module was not loaded");
  std::call_once(once,
                 [] { loaded = load_module<WindowModule>(kWindowModuleFile, kWindowModuleEntry, "window"); });
  return loaded;
}

Result<const StartupModule*> load_startup_module() {
  static std::once_flag once;
  static Result<const StartupModule*> loaded = fail("the start-up module was not loaded");
  std::call_once(
      once, [] { loaded = load_module<StartupModule>(kStartupModuleFile, kStartupModuleEntry, "start-up"); });
  return loaded;
}

}  // namespace velquist::shell

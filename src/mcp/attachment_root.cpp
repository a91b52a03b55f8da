#include "mcp/attachment_root.h"

#include <cstdlib>
#include <string_view>

namespace velquist::mcp {

namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

std::filesystem::path attachment_root() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty())
    return runtime / "velquist" / "attachments";
  auto cache = absolute_env("XDG_CACHE_HOME");
  if (cache.empty()) {
    auto home = absolute_env("HOME");
    cache = home.empty() ? std::filesystem::path("/tmp") : home / ".cache";
  }
  return cache / "velquist" / "attachments";
}

}  // namespace velquist::mcp

/*
 * Chooses the per-user attachment root and opens it step by step, checking our own folders on the
 * way. The path and the descriptor come from the same chain, so both name the same place as long
 * as the environment stays unchanged. The base is opened as it is, and the folders below it go
 * through the private-folder check, each relative to the one opened before.
 */
#include "mcp/attachment_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/errno_text.h"
#include "platform/paths.h"

namespace velquist::mcp {

namespace {

// Unset, empty and relative values all give an empty path, which makes the caller try its next
// choice.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

// The user's own folder the root hangs from, and our folders below it.
struct RootChain {
  std::filesystem::path base;
  std::vector<std::string> ours;
};

RootChain root_chain() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty())
    return {runtime, {"velquist", "attachments"}};
  if (auto cache = absolute_env("XDG_CACHE_HOME"); !cache.empty())
    return {cache, {"velquist", "attachments"}};
  if (auto home = platform::home_dir(); home && home->is_absolute())
    return {*home / ".cache", {"velquist", "attachments"}};
  // The shared temporary folder: the per-user folder is checked like the others, so a folder
  // planted there by someone else is refused.
  return {"/tmp", {"velquist-" + std::to_string(::geteuid()), "attachments"}};
}

}  // namespace

std::filesystem::path attachment_root() {
  auto chain = root_chain();
  auto path = chain.base;
  for (const auto& name : chain.ours) path /= name;
  return path;
}

Result<platform::Fd> open_private_dir(int parent, const std::filesystem::path& parent_path,
                                      const std::string& name, bool create) {
  const auto path = parent_path / name;
  // An existing entry is accepted here because the open and ownership checks below judge it.
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(platform::errno_text(errno));
  // Opened relative to the parent descriptor; parent_path serves only for error messages.
  platform::Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (!create && errno == ENOENT) return platform::Fd();
    if (errno == ELOOP || errno == ENOTDIR) return failf("{} is not a folder of its own", path.string());
    return fail(platform::errno_text(errno));
  }
  struct stat st {};
  // Examines the opened descriptor, not the name, so the checks apply to the very folder that is
  // returned.
  if (::fstat(dir.get(), &st) != 0) return fail(platform::errno_text(errno));
  if (st.st_uid != ::geteuid()) return failf("{} belongs to another user", path.string());
  // Mode 0755 leaves 055 under the mask and is tightened to 0700; a folder at 0700 is left
  // untouched.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) return fail(platform::errno_text(errno));
  return dir;
}

Result<platform::Fd> open_attachment_root(bool create) {
  auto chain = root_chain();
  if (create) {
    std::error_code ec;  // the user's own cache folder may not exist yet
    // A failure here is not reported directly; the open below then fails with the system's reason.
    std::filesystem::create_directories(chain.base, ec);
  }
  platform::Fd dir(::open(chain.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (!create && errno == ENOENT) return platform::Fd();
    return fail(platform::errno_text(errno));
  }
  auto path = chain.base;
  for (const auto& name : chain.ours) {
    VQ_TRY(auto next, open_private_dir(dir.get(), path, name, create));
    if (!next) return platform::Fd();
    dir = std::move(next);
    path /= name;
  }
  return dir;
}

}  // namespace velquist::mcp

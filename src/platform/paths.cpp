/*
 * Finds the user's home, configuration and data folders and creates private folders. An absolute
 * XDG variable wins; otherwise the folder is placed under the home folder, taken from HOME or else
 * the user database. Nothing is cached, so each lookup reads the environment again.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errno_text.h"

namespace velquist::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Relative XDG values are invalid and must be ignored.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// With no home known the fallback is the root, so the configuration folder becomes /.config.
std::filesystem::path home_or_root() {
  auto home = home_dir();
  return home ? *home : std::filesystem::path("/");
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit, so 16384 is a first guess; ERANGE doubles it at most
  // six times, up to 1 MiB.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
      return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::filesystem::path config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
  return home_or_root() / ".config";
}

std::filesystem::path data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
  return home_or_root() / ".local" / "share";
}

std::filesystem::path app_config_dir() {
  return config_home() / kAppIdentifier;
}
std::filesystem::path app_data_dir() {
  return data_home() / kAppIdentifier;
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return fail("cannot create a folder: no path given");
  // Parents that are missing are created private too; existing ones are left as they are.
  std::vector<std::filesystem::path> missing;
  // If only /a exists, /a/b/c collects /a/b/c and then /a/b.
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return failf("cannot create folder {}: {} is not a folder", dir.string(), p.string());
      break;
    }
    missing.push_back(p);
    // The root is its own parent, so without this the walk would not end.
    if (p == p.parent_path()) break;
  }
  // Backwards, so each parent exists before its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the stat.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return failf("cannot create folder {}: {}", it->string(), errno_text(errno));
    }
  }
  // The last folder is private whether we made it or not (mkdir's mode is cut by the umask).
  if (::chmod(dir.c_str(), 0700) != 0)
    return failf("cannot set the mode of {}: {}", dir.string(), errno_text(errno));
  return ok();
}

}  // namespace velquist::platform

/*
 * Creates uniquely named temporary folders and, for TempHome, redirects the process environment
 * into one. The constructor saves the old variables, creates the folders and then sets the
 * variables; the destructor puts the variables back before deleting the tree. The environment
 * belongs to the whole process, so the redirection also reaches child processes started meanwhile.
 */
#include "support/temp_home.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velquist::testing {

namespace {
std::filesystem::path make_temp_dir(const char* prefix) {
  auto base = std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX");
  std::string buf = base.string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and buf then
  // holds the real path.
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
  return buf;
}

const char* const kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
}  // namespace

TempHome::TempHome() : root_(make_temp_dir("velquist-home-")) {
  for (const char* var : kVars) {
    const char* old = std::getenv(var);
    // An unset variable is kept as nullopt, apart from one set to an empty string, so that the
    // destructor can unset it again.
    saved_[var] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(config_home());
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(root_ / "cache");
  std::filesystem::create_directories(root_ / "state");
  // Sockets, tokens and attachments go to the runtime folder, which is private by definition.
  std::filesystem::create_directories(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

TempHome::~TempHome() {
  for (auto& [var, value] : saved_) {
    if (value)
      ::setenv(var.c_str(), value->c_str(), 1);
    else
      ::unsetenv(var.c_str());
  }
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

TempDir::TempDir() : path_(make_temp_dir("velquist-tmp-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velquist::testing

#pragma once
// Reads a few references straight from a repository's files, sparing a git process on paths that
// run on every refresh (the default-branch look-up). Every answer is either what git itself would
// say or "unknown", and on "unknown" the caller asks git: an unusual layout (GIT_DIR in the
// environment, a folder that is not the top of a working copy, the reftable format, a reference
// that does not read plainly) always goes to git.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquist::git {

class RefFiles {
 public:
  // The references of the repository whose working copy (main or linked worktree) has its top at
  // `top`; nullopt when they cannot be read here.
  static std::optional<RefFiles> open(const std::filesystem::path& top);

  // What `git symbolic-ref <name>` prints for a shared reference (under refs/, not per worktree):
  // the target's full name; "" when the reference is missing or not symbolic; nullopt: unknown.
  std::optional<std::string> symbolic_target(std::string_view name) const;

  // Whether `git rev-parse --verify <name>` finds the full reference name; nullopt: unknown.
  std::optional<bool> exists(std::string_view name) const;

 private:
  explicit RefFiles(std::filesystem::path common) : common_(std::move(common)) {}
  std::filesystem::path common_;  // the common git folder, where shared references live
};

}  // namespace velquist::git

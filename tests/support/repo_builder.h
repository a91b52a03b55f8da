#pragma once
// Builds git repositories from nothing for tests, with a few calls: a repository on a named
// branch with a local identity, files written and committed, branches, worktrees and a bare
// "origin". Every git call that fails ends the test with git's output.
#include <filesystem>
#include <string>
#include <vector>

namespace velquist::testing {

class RepoBuilder {
 public:
  // A new repository at `path` (created) whose first branch is `branch`.
  explicit RepoBuilder(std::filesystem::path path, const std::string& branch = "main");

  const std::filesystem::path& path() const { return path_; }

  // Runs git in the repository; answers its trimmed standard output. Fails the test on a
  // non-zero exit unless `may_fail`.
  std::string git(const std::vector<std::string>& args, bool may_fail = false) const;
  int git_status(const std::vector<std::string>& args) const;

  RepoBuilder& write(const std::string& relative, const std::string& content);
  RepoBuilder& remove(const std::string& relative);
  // Stages everything and commits; answers the new commit's hash.
  std::string commit(const std::string& message);
  // write + commit of one file.
  std::string commit_file(const std::string& relative, const std::string& content,
                          const std::string& message);

  std::string head() const;
  void branch(const std::string& name, const std::string& start = "HEAD") const;
  void checkout(const std::string& name) const;
  // A worktree at `path` on a new branch `branch` from `start`; answers its builder.
  RepoBuilder add_worktree(const std::filesystem::path& path, const std::string& branch,
                           const std::string& start = "HEAD") const;
  // Makes a bare clone at `bare`, adds it as "origin", pushes `branch` and sets origin/HEAD to it.
  void add_origin(const std::filesystem::path& bare, const std::string& branch = "main") const;
  std::string read(const std::string& relative) const;

 private:
  struct Existing {};
  RepoBuilder(std::filesystem::path path, Existing);
  std::filesystem::path path_;
};

// Runs git with the arguments in `cwd`; answers {status, stdout+stderr}.
struct GitRun {
  int status;
  std::string out;
  std::string err;
};
GitRun run_git_in(const std::filesystem::path& cwd, const std::vector<std::string>& args);

}  // namespace velquist::testing

/*
 * Drives the git command line to set up repositories, with each helper turning into one or more
 * git processes run in the repository's folder. Commands whose output or success matters go
 * through git(), which reports failures to gtest and trims the output, while git_status() hands
 * back the exit code without judging it. The builder keeps nothing but the path, so all other
 * state lives on disk and is asked of git afresh.
 */
#include "repo_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace velquist::testing {

namespace fs = std::filesystem;

// Starts from the current environment, so a HOME changed by the test reaches git too. A status of
// -1 means the process could not be run, with the reason in err.
GitRun run_git_in(const fs::path& cwd, const std::vector<std::string>& args) {
  platform::ProcessSpec launch;
  launch.program = "git";
  launch.args = args;
  launch.cwd = cwd;
  auto env = platform::current_environment();
  // Makes git fail instead of waiting for credentials at a terminal.
  env["GIT_TERMINAL_PROMPT"] = "0";
  // Leaves out the machine's system-wide configuration, which could change results from one host
  // to another.
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  launch.env = env;
  auto done = platform::run_process(launch);
  if (!done) return {-1, "", done.error().message};
  return {done->exit_code, done->out, done->err};
}

namespace {

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string joined(const std::vector<std::string>& args) {
  std::string all;
  for (const auto& a : args) all += " " + a;
  return all;
}

}  // namespace

// Wraps a folder that is already a checkout; the tag keeps it apart from the constructor that runs
// git init.
RepoBuilder::RepoBuilder(fs::path path, Existing) : path_(std::move(path)) {}

RepoBuilder::RepoBuilder(fs::path path, const std::string& branch) : path_(std::move(path)) {
  fs::create_directories(path_);
  git({"init", "-q", "-b", branch});
  // The identity is written to the repository's own configuration, so commits work under an empty
  // HOME.
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
  git({"config", "core.autocrlf", "false"});
}

std::string RepoBuilder::git(const std::vector<std::string>& args, bool may_fail) const {
  auto r = run_git_in(path_, args);
  if (r.status != 0 && !may_fail) {
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller still gets
    // whatever git printed.
    ADD_FAILURE() << "git" << joined(args) << " in " << path_ << " failed (" << r.status << "): " << r.err
                  << r.out;
  }
  return trim_end(r.out);
}

int RepoBuilder::git_status(const std::vector<std::string>& args) const {
  return run_git_in(path_, args).status;
}

RepoBuilder& RepoBuilder::write(const std::string& relative, const std::string& content) {
  const fs::path file = path_ / fs::path(relative);
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on file before a
  // following git call. Binary mode keeps line endings as given, and an existing file is replaced.
  std::ofstream(file, std::ios::binary) << content;
  return *this;
}

RepoBuilder& RepoBuilder::remove(const std::string& relative) {
  // Takes whole folders as well, and a path that does not exist is no error.
  fs::remove_all(path_ / fs::path(relative));
  return *this;
}

std::string RepoBuilder::commit(const std::string& message) {
  git({"add", "-A"});
  // With --allow-empty a commit without changes still succeeds and gives a new hash.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string RepoBuilder::commit_file(const std::string& relative, const std::string& content,
                                     const std::string& message) {
  write(relative, content);
  return commit(message);
}

std::string RepoBuilder::head() const {
  return git({"rev-parse", "HEAD"});
}

void RepoBuilder::branch(const std::string& name, const std::string& start) const {
  git({"branch", name, start});
}

void RepoBuilder::checkout(const std::string& name) const {
  git({"checkout", "-q", name});
}

RepoBuilder RepoBuilder::add_worktree(const fs::path& path, const std::string& branch,
                                      const std::string& start) const {
  git({"worktree", "add", "-q", "-b", branch, path.string(), start});
  return RepoBuilder(path, Existing{});
}

void RepoBuilder::add_origin(const fs::path& bare, const std::string& branch) const {
  auto r = run_git_in(path_.parent_path(), {"clone", "-q", "--bare", path_.string(), bare.string()});
  if (r.status != 0) ADD_FAILURE() << "clone --bare failed: " << r.err;
  git({"remote", "add", "origin", bare.string()});
  // The fetch creates the origin/ tracking refs, which the upstream setting and set-head below
  // refer to.
  git({"fetch", "-q", "origin"});
  git({"branch", "-q", "--set-upstream-to=origin/" + branch, branch}, true);
  git({"remote", "set-head", "origin", branch});
}

std::string RepoBuilder::read(const std::string& relative) const {
  std::ifstream in(path_ / fs::path(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velquist::testing

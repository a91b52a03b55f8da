#include "git/repo.h"

#include <filesystem>
#include <string_view>

#include "git/default_branch.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr auto kWd = Form::WorkingDir;

// The identity of the first commit when git has none of its own (a fresh account): the commit
// is the application's own checkpoint, so it is signed as such, and nothing is written to the
// user's configuration.
constexpr std::string_view kFallbackName = "Velquist";
constexpr std::string_view kFallbackEmail = "velquist@localhost";

bool git_knows(const std::string& folder, std::initializer_list<std::string> args) {
  auto r = run_git(folder, Args(args), kWd);
  return r && r->ok();
}

// The "-c" settings that give git an identity for one commit, or nothing when it has one.
Args identity_fallback(const std::string& folder) {
  if (git_knows(folder, {"var", "GIT_AUTHOR_IDENT"}) && git_knows(folder, {"var", "GIT_COMMITTER_IDENT"})) {
    return {};
  }
  Args args;
  if (!git_knows(folder, {"config", "--get", "user.name"})) {
    args.insert(args.end(), {"-c", fmt::format("user.name={}", kFallbackName)});
  }
  if (!git_knows(folder, {"config", "--get", "user.email"})) {
    args.insert(args.end(), {"-c", fmt::format("user.email={}", kFallbackEmail)});
  }
  return args;
}

Result<GitOutput> commit_initial(const std::string& path, const Args& settings) {
  Args args = settings;
  args.insert(args.end(), {"commit", "-m", initial_checkpoint_message(path), "--allow-empty"});
  return run_git(path, args, kWd);
}

Status set_up_repo(const std::string& path) {
  auto add = run_git(path, {"add", "-A"}, kWd);
  if (!add) return failf("Failed to stage files: {}", add.error());
  if (!add->ok()) return failf("Failed to stage files: {}", add->err_trimmed());

  auto commit = commit_initial(path, {});
  if (!commit) return failf("Failed to create initial checkpoint: {}", commit.error());
  if (!commit->ok() && !commit->cancelled && !commit->timed_out) {
    // Only a missing identity is made up for; any other refusal (a hook, signing) is reported.
    const Args fallback = identity_fallback(path);
    if (!fallback.empty()) commit = commit_initial(path, fallback);
    if (!commit) return failf("Failed to create initial checkpoint: {}", commit.error());
  }
  if (!commit->ok()) {
    const std::string why = commit->err_trimmed().empty() ? commit->out_trimmed() : commit->err_trimmed();
    return failf("Failed to create initial checkpoint: {}", why);
  }
  return {};
}

}  // namespace

Json to_json(const GitRepoStatus& status) {
  Json out = Json::object();
  out["isGitRepo"] = status.is_git_repo;
  out["hasCommits"] = status.has_commits;
  return out;
}

std::string initial_checkpoint_message(const std::string& path) {
  // The last component as written: trailing "/" and "." parts do not count; ".." or a root
  // has no name.
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last == "..") last = {};
  return "Initial checkpoint \u2014 " + decode(last);
}

GitRepoStatus check_git_repo(const std::string& path) {
  std::error_code ec;
  const auto entry = std::filesystem::symlink_status(std::filesystem::path(path) / ".git", ec);
  if (ec || !std::filesystem::exists(entry)) return {};
  auto head = run_git(path, {"rev-parse", "HEAD"}, kWd);
  return {true, head && head->ok()};
}

Status init_git_repo(const std::string& path) {
  // Each step is checked: a folder that git cannot set up is not reported as a project.
  std::error_code ec;
  const auto dot_git = std::filesystem::path(path) / ".git";
  const bool had_repo = std::filesystem::exists(std::filesystem::symlink_status(dot_git, ec));
  auto init = run_git(path, {"init"}, kWd);
  if (!init) return failf("Failed to run git init: {}", init.error());
  if (!init->ok()) return failf("Failed to run git init: {}", init->err_trimmed());

  Status done = set_up_repo(path);
  if (!done && !had_repo) {
    // A repository this call made and could not finish (a hook refused or was cancelled) would
    // be taken as set up by the next try: the folder goes back to how it was.
    std::filesystem::remove_all(dot_git, ec);
  }
  return done;
}

Result<std::string> current_branch(const std::string& path) {
  auto r = run_git(path, {"rev-parse", "--abbrev-ref", "HEAD"}, kWd);
  if (!r) return failf("git rev-parse failed: {}", r.error());
  if (!r->ok()) return fail("Not a git repository");
  return r->out_trimmed();
}

Result<std::string> head_hash(const std::string& repo_path) {
  auto r = run_git(repo_path, {"rev-parse", "--short", "HEAD"}, Form::DashC);
  if (!r) return failf("Failed to run git rev-parse: {}", r.error());
  if (!r->ok()) return failf("git rev-parse failed: {}", r->err_trimmed());
  return r->out_trimmed();
}

Result<std::vector<std::string>> changed_files_vs_main(const std::string& worktree_path) {
  const std::string d = resolve_default_branch(worktree_path);
  auto r = run_git_raw(worktree_path, {"diff", "--name-only", "-z", "--end-of-options", d + "...HEAD", "--"},
                       Form::DashC);
  if (!r) return failf("Failed to run git diff: {}", r.error());
  if (!r->ok()) return failf("git diff failed: {}", r->err_trimmed());
  std::vector<std::string> paths;
  for (auto raw : nul_fields(r->out)) {
    if (!raw.empty()) paths.push_back(decode(raw));
  }
  return paths;
}

}  // namespace velquist::git

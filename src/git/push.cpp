#include "git/push.h"

#include <filesystem>

#include "git/runner.h"

namespace velquist::git {

Json to_json(const PushResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["remoteUrl"] = result.remote_url;
  out["message"] = result.message;
  return out;
}

std::string web_url_of(std::string_view remote_url) {
  const auto ssh_prefix = fmt::format("git@{}:", kCodeHost);
  const auto web_prefix = fmt::format("https://{}/", kCodeHost);
  std::string url(remote_url);
  if (url.starts_with(ssh_prefix)) {
    std::string rewritten;
    std::size_t pos = 0;
    for (auto hit = url.find(ssh_prefix); hit != std::string::npos; hit = url.find(ssh_prefix, pos)) {
      rewritten.append(url, pos, hit - pos).append(web_prefix);
      pos = hit + ssh_prefix.size();
    }
    url = rewritten + url.substr(pos);
  }
  while (url.ends_with(".git")) url.resize(url.size() - 4);
  return url;
}

Result<PushResult> push_branch(const std::string& project_path, const std::string& branch_name) {
  const std::filesystem::path folder = project_path;
  // The name is what git pushes: one read as an option could run a program ("--receive-pack=…"),
  // and a leading "+" would force the push.
  VQ_CHECK(check_not_option("branch name", branch_name));
  if (branch_name.starts_with('+'))
    return failf("Invalid branch name: '{}' must not start with '+'", branch_name);
  auto checked = run_git(folder, {"check-ref-format", "--branch", branch_name}, Form::WorkingDir);
  if (!checked) return failf("git push failed: {}", checked.error());
  if (checked->cancelled) return PushResult{false, "", "Push cancelled: nothing was pushed"};
  if (!checked->ok()) return failf("Invalid branch name: '{}'", branch_name);

  // A push ended in its pre-push hook, or before the remote took the ref update, changed nothing
  // there; one ended later has pushed, and the remote says so on the next fetch.
  auto push = run_git(folder, {"push", "-u", "origin", "--end-of-options", branch_name}, Form::WorkingDir);
  if (!push) return failf("git push failed: {}", push.error());
  if (push->cancelled)
    return PushResult{false, "", "Push cancelled: " + redact_credentials(push->err_trimmed())};
  if (!push->ok()) return PushResult{false, "", "Push failed: " + redact_credentials(push->err_trimmed())};

  PushResult result{true, "", "Pushed successfully"};
  auto url = run_git(folder, {"remote", "get-url", "origin"}, Form::WorkingDir);
  if (url && url->ok()) result.remote_url = web_url_of(redact_credentials(url->out_trimmed()));
  return result;
}

Result<bool> has_push_remote(const std::string& project_path) {
  auto url = run_git(project_path, {"remote", "get-url", "origin"}, Form::WorkingDir);
  if (!url) return failf("git remote failed: {}", url.error());
  return url->ok();
}

}  // namespace velquist::git

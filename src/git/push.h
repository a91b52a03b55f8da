#pragma once
// git_push_branch: publishes a branch to origin with an upstream and reports the repository's
// web address where the remote is in the known code host's SSH form.
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::git {

struct PushResult {
  bool success = false;
  std::string remote_url;  // empty when the push or the URL query failed
  std::string message;
};

Json to_json(const PushResult& result);

// The code host whose SSH addresses ("git@<host>:owner/repo") are turned into web addresses.
inline constexpr std::string_view kCodeHost = "github.com";

// "git@<host>:o/r.git" -> "https://<host>/o/r"; every trailing ".git" goes, whatever the form.
std::string web_url_of(std::string_view remote_url);

Result<PushResult> push_branch(const std::string& project_path, const std::string& branch_name);

// git_has_remote: whether the repository has the remote "origin" that push_branch pushes to, so a
// view can say there is nowhere to push instead of offering a push that must fail.
Result<bool> has_push_remote(const std::string& project_path);

}  // namespace velquist::git

#include "git/default_branch.h"

#include <array>
#include <optional>
#include <string_view>

#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr std::array<std::string_view, 2> kCandidates = {"main", "master"};

bool verifies(const std::filesystem::path& folder, const std::string& ref, Form form) {
  auto r = run_git(folder, {"rev-parse", "--verify", "--quiet", ref}, form);
  return r && r->ok();
}

std::optional<std::string> origin_head(const std::filesystem::path& folder, Form form) {
  auto r = run_git(folder, {"symbolic-ref", "refs/remotes/origin/HEAD"}, form);
  if (!r || !r->ok()) return std::nullopt;
  return branch_of_origin_head(r->out_trimmed());
}

std::string first_existing(const std::filesystem::path& folder, std::string_view prefix, Form form) {
  for (auto candidate : kCandidates) {
    if (verifies(folder, std::string(prefix) + std::string(candidate), form)) return std::string(candidate);
  }
  return "main";
}

}  // namespace

std::string branch_of_origin_head(std::string_view ref) {
  // Only the remote's prefix goes: a declared default may itself contain "/".
  constexpr std::string_view kPrefix = "refs/remotes/origin/";
  if (ref.starts_with(kPrefix)) return std::string(ref.substr(kPrefix.size()));
  const auto slash = ref.rfind('/');
  return std::string(slash == std::string_view::npos ? ref : ref.substr(slash + 1));
}

std::string resolve_default_branch(const std::filesystem::path& folder) {
  if (auto declared = origin_head(folder, Form::DashC)) return *declared;
  return first_existing(folder, "refs/heads/", Form::DashC);
}

std::string resolve_remote_default_branch(const std::filesystem::path& folder) {
  if (auto declared = origin_head(folder, Form::WorkingDir)) return *declared;
  return first_existing(folder, "refs/remotes/origin/", Form::WorkingDir);
}

std::string resolve_local_default_branch(const std::filesystem::path& folder) {
  return first_existing(folder, "refs/heads/", Form::WorkingDir);
}

Result<std::string> resolve_ref(const std::filesystem::path& folder, const std::string& ref) {
  // rev-parse has no --end-of-options in the git we support, so options are refused up front.
  VQ_CHECK(check_not_option("reference", ref));
  auto r = run_git(folder, {"rev-parse", ref}, Form::DashC);
  if (!r) return failf("git rev-parse failed: {}", r.error());
  if (!r->ok()) return failf("Cannot resolve {}: {}", ref, r->err_trimmed());
  return r->out_trimmed();
}

}  // namespace velquist::git

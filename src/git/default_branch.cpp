#include "git/default_branch.h"

#include <array>
#include <optional>
#include <string_view>

#include "git/ref_files.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

constexpr std::array<std::string_view, 2> kCandidates = {"main", "master"};

bool verifies(const std::filesystem::path& folder, const std::optional<RefFiles>& files,
              const std::string& ref, Form form) {
  if (files) {
    if (auto known = files->exists(ref)) return *known;
  }
  auto r = run_git(folder, {"rev-parse", "--verify", "--quiet", ref}, form);
  return r && r->ok();
}

std::optional<std::string> origin_head(const std::filesystem::path& folder,
                                       const std::optional<RefFiles>& files, Form form) {
  constexpr std::string_view kOriginHead = "refs/remotes/origin/HEAD";
  if (files) {
    if (auto target = files->symbolic_target(kOriginHead)) {
      if (target->empty()) return std::nullopt;
      return branch_of_origin_head(*target);
    }
  }
  auto r = run_git(folder, {"symbolic-ref", std::string(kOriginHead)}, form);
  if (!r || !r->ok()) return std::nullopt;
  return branch_of_origin_head(r->out_trimmed());
}

std::string first_existing(const std::filesystem::path& folder, const std::optional<RefFiles>& files,
                           std::string_view prefix, Form form) {
  for (auto candidate : kCandidates) {
    if (verifies(folder, files, std::string(prefix) + std::string(candidate), form))
      return std::string(candidate);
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

// These run on every refresh of the change and history views, so the references are read from
// the repository's files where that gives git's own answer, and git is asked only otherwise.
std::string resolve_default_branch(const std::filesystem::path& folder) {
  const auto files = RefFiles::open(folder);
  if (auto declared = origin_head(folder, files, Form::DashC)) return *declared;
  return first_existing(folder, files, "refs/heads/", Form::DashC);
}

std::string resolve_remote_default_branch(const std::filesystem::path& folder) {
  const auto files = RefFiles::open(folder);
  if (auto declared = origin_head(folder, files, Form::WorkingDir)) return *declared;
  for (auto candidate : kCandidates) {
    const std::string name(candidate);
    if (verifies(folder, files, "refs/remotes/origin/" + name, Form::WorkingDir)) return name;
  }
  // origin has neither (or there is no origin): the local branch is the one the work forked from;
  // answering "main" in a master-only repository would name a branch that does not exist.
  return first_existing(folder, files, "refs/heads/", Form::WorkingDir);
}

std::string resolve_local_default_branch(const std::filesystem::path& folder) {
  return first_existing(folder, RefFiles::open(folder), "refs/heads/", Form::WorkingDir);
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

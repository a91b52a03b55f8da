#include "git/sync.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "git/merge.h"
#include "git/runner.h"
#include "platform/files.h"

namespace velquist::git {

namespace {

constexpr std::string_view kSyncFailed = "Failed to sync working directory: ";
// How many of our own consecutive moves of the branch are followed back (an apply queue makes
// one per workstream).
constexpr std::size_t kMaxRecordedMoves = 1000;

struct RefMove {
  std::string old_id, new_id, message;
};

// The entries of a files-backend reflog ("<old> <new> <who> <when> <zone>\t<message>"), newest first.
std::vector<RefMove> parse_reflog(std::string_view text) {
  std::vector<RefMove> moves;
  for (auto line : lines_of(text)) {
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const auto tab = line.find('\t');
    moves.push_back({std::string(line.substr(0, first)),
                     std::string(line.substr(first + 1, second - first - 1)),
                     tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))});
  }
  std::reverse(moves.begin(), moves.end());
  return moves;
}

}  // namespace

Status delete_branch(const std::string& project_path, const std::string& branch_name) {
  const std::filesystem::path folder = project_path;
  VQ_CHECK(check_not_option("branch name", branch_name));
  auto checked = run_git(folder, {"check-ref-format", "--branch", branch_name}, Form::WorkingDir);
  if (!checked) return failf("git branch -D failed: {}", checked.error());
  if (!checked->ok()) return failf("Invalid branch name: '{}'", branch_name);
  auto deleted = run_git(folder, {"branch", "-D", "--end-of-options", branch_name}, Form::WorkingDir);
  if (!deleted) return failf("git branch -D failed: {}", deleted.error());
  if (!deleted->ok()) return failf("Failed to delete branch: {}", deleted->err_trimmed());
  return {};
}

// A ref-only merge moves HEAD's branch and leaves the index and files where the branch was. The
// folder may follow only when that is provably so: the branch's reflog must show our own moves
// from some earlier tip up to HEAD, and the index must hold exactly that tip's tree. Then a
// two-tree read-tree from it to HEAD is a checkout that keeps unstaged edits elsewhere and
// refuses, atomically, when one is in the way. Anything else (staged changes, a staged revert
// that happens to equal an older commit, a branch moved by someone else) is refused unchanged.
Status sync_working_dir(const std::string& project_path) {
  const std::filesystem::path folder = project_path;
  auto step = [&](const Args& args) -> Result<GitOutput> {
    auto r = run_git(folder, args, Form::DashC);
    if (!r) return failf("git reset failed: {}", r.error());
    return r;
  };
  VQ_TRY(const auto index_run, step({"write-tree"}));
  if (!index_run.ok()) return failf("{}{}", kSyncFailed, index_run.err_trimmed());
  VQ_TRY(const auto head_run, step({"rev-parse", "--quiet", "HEAD^{commit}", "HEAD^{tree}"}));
  if (!head_run.ok()) return failf("{}{}", kSyncFailed, head_run.err_trimmed());
  const auto head_lines = lines_of(head_run.out);
  if (head_lines.size() != 2) return failf("{}cannot read HEAD", kSyncFailed);
  const auto index_tree = index_run.out_trimmed();
  if (index_tree == trimmed(head_lines[1])) return {};

  const auto refused = [] {
    return failf(
        "{}the index holds staged changes, or the folder is not where the branch was before it moved; "
        "nothing was changed",
        kSyncFailed);
  };
  VQ_TRY(const auto branch_run, step({"symbolic-ref", "--quiet", "HEAD"}));
  if (!branch_run.ok()) return refused();
  VQ_TRY(const auto log_path_run, step({"rev-parse", "--git-path", "logs/" + branch_run.out_trimmed()}));
  if (!log_path_run.ok()) return refused();
  std::filesystem::path log_path = log_path_run.out_trimmed();
  if (log_path.is_relative()) log_path = folder / log_path;
  auto reflog = platform::read_file(log_path);
  if (!reflog) return refused();

  std::string base;
  std::string walked_to = trimmed(head_lines[0]);
  std::size_t followed = 0;
  for (const auto& move : parse_reflog(*reflog)) {
    if (++followed > kMaxRecordedMoves || !move.message.starts_with(kRefMoveMessagePrefix) ||
        move.new_id != walked_to || move.old_id.find_first_not_of('0') == std::string::npos)
      break;
    VQ_TRY(const auto tree_run, step({"rev-parse", "--verify", "--quiet", move.old_id + "^{tree}"}));
    if (!tree_run.ok()) break;
    if (tree_run.out_trimmed() == index_tree) {
      base = move.old_id;
      break;
    }
    walked_to = move.old_id;
  }
  if (base.empty()) return refused();

  // Files only touched since the index last looked would count as edits otherwise.
  VQ_TRY(const auto refreshed, step({"update-index", "-q", "--refresh"}));
  (void)refreshed;
  VQ_TRY(const auto moved, step({"read-tree", "-m", "-u", base, "HEAD"}));
  if (!moved.ok()) {
    return failf("{}local changes are in the way, nothing was changed: {}", kSyncFailed, moved.err_trimmed());
  }
  return {};
}

}  // namespace velquist::git

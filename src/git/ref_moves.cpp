#include "git/ref_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "git/merge.h"
#include "git/path_text.h"
#include "git/runner.h"
#include "platform/files.h"

namespace velquist::git {

namespace {

// How many of our own consecutive moves are followed back (an apply queue makes one per workstream).
constexpr std::size_t kMaxRecordedMoves = 1000;
// How many of them a commit is checked against: older moves were followed by the folder long ago.
constexpr std::size_t kMaxCheckedMoves = 20;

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

std::set<std::string> names_of(const GitOutput& out) {
  std::set<std::string> names;
  for (auto field : nul_fields(out.out)) {
    if (!field.empty()) names.emplace(field);
  }
  return names;
}

}  // namespace

std::optional<RecentMoves> recent_moves(const std::filesystem::path& folder) {
  auto branch = run_git(folder, {"symbolic-ref", "--quiet", "HEAD"}, Form::DashC);
  if (!branch || !branch->ok()) return std::nullopt;
  const auto ref = branch->out_trimmed();
  auto found =
      run_git(folder, {"rev-parse", "--quiet", "--git-path", "logs/" + ref, "HEAD^{commit}"}, Form::DashC);
  if (!found || !found->ok()) return std::nullopt;
  const auto lines = lines_of(found->out);
  if (lines.size() != 2) return std::nullopt;
  std::filesystem::path log_path = std::string(lines[0]);
  if (log_path.is_relative()) log_path = folder / log_path;
  auto reflog = platform::read_file(log_path);
  if (!reflog) return std::nullopt;

  RecentMoves recent;
  recent.branch = ref.starts_with("refs/heads/") ? ref.substr(11) : ref;
  recent.head = trimmed(lines[1]);
  std::string walked_to = recent.head;
  for (auto& move : parse_reflog(*reflog)) {
    if (recent.moves.size() >= kMaxRecordedMoves || !move.message.starts_with(kRefMoveMessagePrefix) ||
        move.new_id != walked_to || move.old_id.find_first_not_of('0') == std::string::npos)
      break;
    walked_to = move.old_id;
    recent.moves.push_back(std::move(move));
  }
  return recent;
}

Result<std::optional<UndoneMove>> find_undone_move(const std::filesystem::path& folder, bool staged_only) {
  const auto recent = recent_moves(folder);
  if (!recent || recent->moves.empty()) return std::optional<UndoneMove>();
  auto names = [&](Args args) -> Result<std::set<std::string>> {
    auto run = run_git_raw(folder, args, Form::DashC);
    if (!run) return failf("git diff failed: {}", run.error());
    if (!run->ok()) return failf("git diff failed: {}", run->err_trimmed());
    return names_of(*run);
  };
  auto against = [&](const std::string& commit) {
    Args args = {"diff", "--name-only", "-z", "--no-renames"};
    if (staged_only) args.push_back("--cached");
    args.push_back(commit);
    args.push_back("--");
    return names(args);
  };
  // What the commit would change: nothing, and there is nothing to guard.
  VQ_TRY(const auto changing, against(recent->head));
  if (changing.empty()) return std::optional<UndoneMove>();
  std::size_t checked = 0;
  for (const auto& move : recent->moves) {
    if (++checked > kMaxCheckedMoves) break;
    VQ_TRY(const auto moved,
           names({"diff", "--name-only", "-z", "--no-renames", move.old_id, recent->head, "--"}));
    std::vector<std::string> touched;
    for (const auto& path : moved) {
      if (changing.contains(path)) touched.push_back(path);
    }
    if (touched.empty()) continue;
    // Of the files the move changed and the commit would change, those the folder holds exactly as
    // they were before the move would be put back.
    VQ_TRY(const auto differs_from_base, against(move.old_id));
    UndoneMove undone;
    for (const auto& path : touched) {
      if (differs_from_base.contains(path)) continue;
      if (undone.paths.size() < 3) undone.paths.push_back(path_text(path));
      ++undone.count;
    }
    if (undone.count == 0) continue;
    undone.branch = recent->branch;
    undone.base = move.old_id;
    undone.what = move.message.substr(kRefMoveMessagePrefix.size());
    return std::optional<UndoneMove>(std::move(undone));
  }
  return std::optional<UndoneMove>();
}

std::string follow_advice(const std::filesystem::path& folder, const UndoneMove& undone) {
  return fmt::format(
      "To bring the folder up to {} and keep your own changes, run in {}: git checkout --detach {} && git "
      "stash && git checkout {} && git stash pop",
      undone.branch, folder.string(), undone.base.substr(0, 12), undone.branch);
}

Status check_commit_keeps_moves(const std::filesystem::path& folder, bool staged_only) {
  VQ_TRY(const auto undone, find_undone_move(folder, staged_only));
  if (!undone) return {};
  std::string files;
  for (const auto& path : undone->paths) files += (files.empty() ? "" : ", ") + path;
  if (undone->count > undone->paths.size())
    files += fmt::format(" and {} more", undone->count - undone->paths.size());
  return failf(
      ErrorKind::refused,
      "Not committed: the folder still holds {} as it was before \"{}\", and the commit would undo it "
      "({}). {}",
      undone->branch, undone->what, files, follow_advice(folder, *undone));
}

}  // namespace velquist::git

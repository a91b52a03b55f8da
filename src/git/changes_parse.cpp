// Readers of git's change listings. They take the raw -z bytes, so a path is exactly the file's
// name (a name that is not UTF-8 in the lossless form of path_text.h), never git's quoted form.
#include <charconv>

#include "git/changes.h"
#include "git/json_list.h"
#include "git/path_text.h"
#include "git/runner.h"

namespace velquist::git {

namespace {

FileStatus porcelain_status(char letter) {
  switch (letter) {
    case 'A':
      return FileStatus::Added;
    case 'D':
      return FileStatus::Deleted;
    case 'R':
      return FileStatus::Renamed;
    case '?':
      return FileStatus::Untracked;
    default:
      return FileStatus::Modified;
  }
}

// --name-status has no "?" letter: anything it does not name is a modification.
FileStatus name_status(char letter) {
  return letter == '?' ? FileStatus::Modified : porcelain_status(letter);
}

// The text after the first `count` blanks, or nothing when the record has fewer.
std::optional<std::string_view> after_blanks(std::string_view record, int count) {
  std::size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    pos = record.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  return record.substr(pos);
}

void add_entry(StagedUnstaged& lists, std::string_view record, std::string_view path) {
  // Field 2 is "XY"; a missing letter counts as ".".
  const std::string_view xy = record.substr(2);
  const char x = xy.size() > 0 && xy[0] != ' ' ? xy[0] : '.';
  const char y = xy.size() > 1 && xy[1] != ' ' ? xy[1] : '.';
  if (x != '.') lists.staged.push_back({path_text(path), porcelain_status(x)});
  if (y != '.') lists.unstaged.push_back({path_text(path), porcelain_status(y)});
}

}  // namespace

StagedUnstaged parse_porcelain_v2(std::string_view z_output) {
  StagedUnstaged lists;
  const auto records = nul_fields(z_output);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    if (record.starts_with("1 ")) {
      if (auto path = after_blanks(record, 8)) add_entry(lists, record, *path);
    } else if (record.starts_with("2 ")) {
      // A rename or copy: the path it had before follows as a record of its own.
      auto path = after_blanks(record, 9);
      ++i;
      if (path) add_entry(lists, record, *path);
    } else if (record.starts_with("u ")) {
      // Unmerged: "u XY sub m1 m2 m3 mW h1 h2 h3 path".
      if (auto path = after_blanks(record, 10)) lists.conflicted.push_back(path_text(*path));
    } else if (record == "# branch.head (detached)") {
      lists.detached = true;
    } else if (record.starts_with("? ")) {
      const std::string_view path = record.substr(2);
      // A whole untracked folder is one entry ending in "/"; it names no file.
      if (!path.empty() && !path.ends_with('/'))
        lists.unstaged.push_back({path_text(path), FileStatus::Untracked});
    }
    // Ignored and other header records are not listed.
  }
  return lists;
}

std::vector<FileChange> parse_name_status(std::string_view z_output) {
  std::vector<FileChange> changes;
  const auto fields = nul_fields(z_output);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view status = fields[i];
    if (status.empty()) continue;
    // Renames and copies ("R100", "C75") name the old path and then the new one; the new path
    // is the one the working copy has, so it is the one a caller can diff or show.
    const bool two_paths = status[0] == 'R' || status[0] == 'C';
    const std::size_t path_index = i + (two_paths ? 2 : 1);
    if (path_index >= fields.size()) break;
    changes.push_back({path_text(fields[path_index]), name_status(status[0])});
    i = path_index;
  }
  return changes;
}

std::optional<CommitSummary> parse_oneline_commit(std::string_view line) {
  const auto sep = line.find('\x1f');
  if (sep == std::string_view::npos) return std::nullopt;
  return CommitSummary{std::string(line.substr(0, sep)), std::string(line.substr(sep + 1))};
}

std::vector<CommitSummary> parse_oneline_commits(std::string_view output) {
  std::vector<CommitSummary> commits;
  for (auto line : lines_of(output)) {
    if (auto commit = parse_oneline_commit(line)) commits.push_back(std::move(*commit));
  }
  return commits;
}

std::uint32_t read_count(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

std::pair<std::uint32_t, std::uint32_t> parse_left_right_count(std::string_view output) {
  const std::string text = trimmed(output);
  const auto tab = text.find('\t');
  if (tab == std::string::npos || text.find('\t', tab + 1) != std::string::npos) return {0, 0};
  return {read_count(std::string_view(text).substr(0, tab)),
          read_count(std::string_view(text).substr(tab + 1))};
}

std::vector<NumstatEntry> parse_numstat(std::string_view z_output) {
  std::vector<NumstatEntry> entries;
  const auto fields = nul_fields(z_output);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view record = fields[i];
    const auto first = record.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = record.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    NumstatEntry entry;
    entry.additions = read_count(record.substr(0, first));
    entry.deletions = read_count(record.substr(first + 1, second - first - 1));
    const std::string_view path = record.substr(second + 1);
    if (!path.empty()) {
      entry.path = std::string(path);
    } else {
      // A rename: an empty path here, then the old and the new path as records of their own.
      if (i + 2 >= fields.size()) break;
      entry.path = std::string(fields[i + 2]);
      i += 2;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string_view status_name(FileStatus status) {
  switch (status) {
    case FileStatus::Added:
      return "added";
    case FileStatus::Modified:
      return "modified";
    case FileStatus::Deleted:
      return "deleted";
    case FileStatus::Renamed:
      return "renamed";
    case FileStatus::Untracked:
      return "untracked";
  }
  return "modified";
}

Json to_json(const FileChange& change) {
  Json out = Json::object();
  out["path"] = change.path;
  out["status"] = status_name(change.status);
  return out;
}

Json to_json(const CommitSummary& commit) {
  Json out = Json::object();
  out["hash"] = commit.hash;
  out["message"] = commit.message;
  return out;
}

Json to_json(const FileDiffStat& stat) {
  Json out = Json::object();
  out["path"] = stat.path;
  out["additions"] = stat.additions;
  out["deletions"] = stat.deletions;
  out["status"] = status_name(stat.status);
  return out;
}

Json to_json(const WorktreeChanges& changes) {
  Json out = Json::object();
  out["defaultBranch"] = changes.default_branch;
  out["againstBase"] = list_json(changes.against_base);
  out["commits"] = list_json(changes.commits);
  out["staged"] = list_json(changes.staged);
  out["unstaged"] = list_json(changes.unstaged);
  out["ahead"] = changes.ahead;
  out["behind"] = changes.behind;
  out["conflicted"] = changes.conflicted;
  if (changes.rebase) {
    Json rebase = Json::object();
    rebase["headName"] = changes.rebase->head_name;
    rebase["onto"] = changes.rebase->onto;
    rebase["step"] = changes.rebase->step;
    rebase["total"] = changes.rebase->total;
    out["rebase"] = std::move(rebase);
  } else {
    out["rebase"] = nullptr;
  }
  return out;
}

Json to_json(const DiffStats& stats) {
  Json out = Json::object();
  out["files"] = list_json(stats.files);
  out["totalAdditions"] = stats.total_additions;
  out["totalDeletions"] = stats.total_deletions;
  return out;
}

}  // namespace velquist::git

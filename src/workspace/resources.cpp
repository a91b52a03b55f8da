/*
 * Finds what a project has left behind: worktree folders and branches nobody claims, worktrees git
 * calls prunable, and stale hook or attachment files. scan_project_resources runs the three
 * git-bound scans on threads of their own while it gathers the files still in use and has the
 * stale ones removed, then joins the results into one ResourceScan that to_json turns into the
 * reply. A scan that cannot get its listing gives an empty list rather than an error. Pruning is a
 * separate call and is not part of a scan.
 */
#include "workspace/resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/sql_registry.h"
#include "git/default_branch.h"
#include "git/path_text.h"
#include "git/runner.h"
#include "hooks/cleanup_registry.h"
#include "mcp/attachment_files.h"
#include "mcp/attachment_root.h"
#include "mcp/attachment_store.h"
#include "platform/utf8.h"
#include "workspace/stale_files.h"

namespace velquist::workspace {

namespace fs = std::filesystem;
using git::Form;

namespace {

// Takes over dir_fd: closedir releases it at the end, and it is closed by hand when fdopendir
// fails. Sums the st_size of regular files, so links add nothing. Each level of recursion keeps
// its descriptor open until its children are counted.
std::uint64_t size_at(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  std::uint64_t total = 0;
  const int fd = ::dirfd(dir);
  while (dirent64* d = ::readdir64(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would pass for a folder, and a link to a
    // parent could lead the count in circles.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers an entry replaced by a link since the fstatat above.
      const int child = ::openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += size_at(child);
    }
  }
  ::closedir(dir);
  return total;
}

// One folder spelled two ways (through a linked parent, with "..", doubled or trailing
// separators) compares equal. The last component is kept as it is, so a link inside the worktrees
// folder stays an entry of its own rather than passing for the folder it points to. Parents are
// resolved once each: known paths and entries nearly all share the worktrees folder.
class PathForms {
 public:
  std::string of(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "/a//b/" normalizes to "/a/b/", which has no filename; its parent_path is "/a/b", so "b"
    // becomes the last component as it would without the trailing slash.
    if (!normal.has_filename()) normal = normal.parent_path();
    const std::string parent = normal.parent_path().string();
    auto it = parents_.find(parent);
    if (it == parents_.end()) {
      std::error_code ec;
      fs::path resolved = fs::weakly_canonical(normal.parent_path(), ec);
      // A parent that cannot be resolved is cached in its normalized form, so comparison falls
      // back to the spelling alone.
      it = parents_.emplace(parent, ec ? normal.parent_path() : std::move(resolved)).first;
    }
    return (it->second / normal.filename()).string();
  }

 private:
  std::unordered_map<std::string, fs::path> parents_;
};

std::vector<OrphanWorktree> orphan_worktrees(const std::string& project,
                                             const std::vector<std::string>& known_paths) {
  std::vector<OrphanWorktree> found;
  const auto folder = fs::path(project) / ".velquist" / "worktrees";
  PathForms forms;
  std::unordered_set<std::string> known;
  for (const auto& path : known_paths) known.insert(forms.of(path));
  std::error_code ec;
  // A missing worktrees folder sets ec, and the loop does not run. An error while advancing ends
  // the loop and keeps what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;  // links to folders count as folders
    OrphanWorktree orphan;
    orphan.path = platform::utf8_lossy((folder / it->path().filename()).string());
    // Compared by the file system's own bytes. The lossy text in orphan.path could differ from the
    // real name and make a known worktree look orphaned.
    if (known.contains(forms.of(folder / it->path().filename()))) continue;
    orphan.dir_name = platform::utf8_lossy(it->path().filename().string());
    orphan.size_bytes = dir_size_bytes(it->path());
    struct stat st {};
    // lstat gives a link's own time. The test for a positive value keeps a time before 1970 from
    // turning into a huge unsigned number.
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_mtim.tv_sec > 0)
      orphan.last_modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    auto status = git::run_git(it->path(), {"status", "--porcelain"}, Form::WorkingDir);
    // Porcelain status prints a line for each change, untracked files included, and nothing
    // otherwise. False therefore also covers a git run that failed.
    orphan.is_dirty = status && status->ok() && !status->out.empty();
    found.push_back(std::move(orphan));
  }
  return found;
}

std::vector<OrphanBranch> orphan_branches(const std::string& project, const std::string& base,
                                          const std::vector<std::string>& known) {
  std::vector<OrphanBranch> found;
  auto listed = git::run_git(project, {"branch", "--list", "velquist/*", "--format=%(refname:short)"},
                             Form::WorkingDir);
  if (!listed || !listed->ok()) return found;
  for (auto raw : git::lines_of(listed->out)) {
    const std::string name = git::trimmed(raw);
    if (name.empty() || std::find(known.begin(), known.end(), name) != known.end()) continue;
    OrphanBranch branch;
    branch.name = name;
    // "base..name" counts commits reachable from the branch but not from the base: three commits
    // made since branching off give 3. When git or the parse fails the count stays unset, which
    // differs from 0.
    auto ahead = git::run_git(project, {"rev-list", "--count", base + ".." + name}, Form::WorkingDir);
    if (ahead && ahead->ok()) branch.ahead_count = parse_count(ahead->out_trimmed());
    // "--" keeps a file of the same name from being taken for the branch.
    auto log = git::run_git(project, {"log", "-1", "--format=%s%n%aI", name, "--"}, Form::WorkingDir);
    if (log && log->ok()) {
      // The format prints the subject, a line break, then the author date in ISO 8601, so the
      // first line is the message and the second the date.
      const auto lines = git::lines_of(log->out);
      if (!lines.empty()) branch.last_commit_msg = std::string(lines[0]);
      if (lines.size() > 1) branch.last_commit_date = std::string(lines[1]);
    }
    found.push_back(std::move(branch));
  }
  return found;
}

std::vector<PrunableWorktree> prunable_worktrees(const std::string& project) {
  // With -z each field ends in a NUL, so a path containing a line break stays in one piece for the
  // parser.
  auto listed = git::run_git_raw(project, {"worktree", "list", "--porcelain", "-z"}, Form::WorkingDir);
  if (!listed || !listed->ok()) return {};
  return parse_prunable_worktrees(listed->out);
}

constexpr std::string_view kDatabaseKey = "sqlite:velquist.db";

// The attachment folders that workstreams which are not archived still refer to: each one's own
// folder (named by its id) and every folder its messages name. Nothing staged remembers them once
// they are sent, and a paused workstream's prompts still point at them. Unknown (nullopt) when the
// database cannot say, and then no attachment folder is a candidate.
std::optional<std::set<std::string>> referenced_attachment_folders(db::SqlPoolRegistry* sql) {
  auto database = sql ? sql->find(kDatabaseKey) : nullptr;
  if (!database) return std::nullopt;
  std::set<std::string> folders;
  auto rows = database->select("SELECT id FROM workstreams WHERE status != 'archived'", Json::array());
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (!row["id"].is_string()) continue;
    if (auto name = mcp::attachment_folder_name(row["id"].get<std::string>())) folders.insert(*name);
  }
  // The closing "/" keeps a sibling folder whose name merely begins with the root's name from
  // matching, and puts the folder name right after each match.
  const std::string root = mcp::attachment_root().string() + "/";
  // instr compares plain text, whereas "%" or "_" in the root would act as wildcards under LIKE. A
  // null file_path does not hide a match in content, since true OR null is true.
  auto mentions = database->select(
      "SELECT m.content, m.file_path FROM workstream_messages m JOIN workstreams w ON w.id = m.workstream_id "
      "WHERE w.status != 'archived' AND (instr(m.content, ?) > 0 OR instr(m.file_path, ?) > 0)",
      Json::array({root, root}));
  if (!mentions) return std::nullopt;
  for (const auto& row : *mentions) {
    for (const char* column : {"content", "file_path"}) {
      if (!row[column].is_string()) continue;
      const auto& text = row[column].get_ref<const std::string&>();
      // One message can name several folders, so the search goes on after each match. With root
      // "/r/", the text "/r/ab12/x.png" yields "ab12".
      for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at + 1)) {
        const auto start = at + root.size();
        const auto end = text.find_first_of("/\n\t \"'`)", start);
        // The name counts only if a "/" ends it. "/r/ab12" followed by a space names no file
        // inside a folder, and "/r//" would give an empty name.
        if (end != std::string::npos && text[end] == '/' && end > start)
          folders.insert(text.substr(start, end - start));
      }
    }
  }
  return folders;
}

}  // namespace

std::vector<PrunableWorktree> parse_prunable_worktrees(std::string_view z_output) {
  // Records of "key value" fields, each record ended by an empty field.
  std::vector<PrunableWorktree> found;
  PrunableWorktree current;
  bool prunable = false;
  // Resets the record after storing it, so a second call in a row adds nothing. That lets an empty
  // field, the next "worktree" key and the end of the input all close a record.
  auto finish = [&] {
    if (prunable && !current.path.empty()) found.push_back(current);
    current = {};
    prunable = false;
  };
  for (auto field : git::nul_fields(z_output)) {
    if (field.empty()) {
      finish();
      continue;
    }
    const auto space = field.find(' ');
    const auto key = field.substr(0, space);
    // Some fields are a key alone, such as "detached", or "prunable" without a reason; they get an
    // empty value.
    const auto value = space == std::string_view::npos ? std::string_view() : field.substr(space + 1);
    if (key == "worktree") {
      finish();
      current.path = git::path_text(value);
    } else if (key == "branch") {
      // "refs/heads/" is 11 characters long, so "refs/heads/velquist/a" becomes "velquist/a". Any
      // other ref is kept whole.
      current.branch = git::decode(value.starts_with("refs/heads/") ? value.substr(11) : value);
    } else if (key == "prunable") {
      prunable = true;
      current.reason = git::decode(value);
    }
  }
  // Stores a last record that no empty field has closed.
  finish();
  return found;
}

Status prune_worktrees(const std::string& project_path) {
  auto pruned = git::run_git(project_path, {"worktree", "prune"}, Form::WorkingDir);
  // The first failure means git could not be run and carries the runner's error; the second means
  // git ran and refused, and carries its stderr.
  if (!pruned) return failf("git worktree prune failed: {}", pruned.error());
  if (!pruned->ok()) return failf("git worktree prune failed: {}", pruned->err_trimmed());
  return {};
}

// The whole text must be a number that fits 32 bits: "12" and "+12" give 12, while "", "+", "-1",
// "12x" and "4294967296" give nothing. from_chars skips no spaces, so callers trim first.
std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t dir_size_bytes(const fs::path& folder) {
  // No O_NOFOLLOW here: a link given as the folder itself is followed, unlike links found inside
  // it. A folder that cannot be opened counts as 0.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : size_at(fd);
}

Json to_json(const ResourceScan& scan) {
  Json worktrees = Json::array();
  for (const auto& w : scan.orphan_worktrees) {
    worktrees.push_back(Json{{"dirName", w.dir_name},
                             {"path", w.path},
                             {"sizeBytes", w.size_bytes},
                             {"isDirty", w.is_dirty},
                             {"lastModified", w.last_modified}});
  }
  Json branches = Json::array();
  for (const auto& b : scan.orphan_branches) {
    // A null aheadCount means the count is unknown; 0 means the branch has no commits beyond the
    // base.
    branches.push_back(Json{{"name", b.name},
                            {"aheadCount", b.ahead_count ? Json(*b.ahead_count) : Json(nullptr)},
                            {"lastCommitMsg", b.last_commit_msg},
                            {"lastCommitDate", b.last_commit_date}});
  }
  Json stale = Json::array();
  for (const auto& s : scan.stale_files) stale.push_back(Json{{"path", s.path}, {"sizeBytes", s.size_bytes}});
  Json prunable = Json::array();
  for (const auto& p : scan.prunable_worktrees)
    prunable.push_back(Json{{"path", p.path}, {"branch", p.branch}, {"reason", p.reason}});
  return Json{{"orphanWorktrees", std::move(worktrees)},
              {"orphanBranches", std::move(branches)},
              {"staleFiles", std::move(stale)},
              {"autoCleanedCount", scan.auto_cleaned_count},
              {"prunableWorktrees", std::move(prunable)}};
}

ResourceScan scan_project_resources(const std::string& project_path,
                                    const std::vector<std::string>& known_worktree_paths,
                                    const std::vector<std::string>& known_branch_names,
                                    hooks::HookCleanupRegistry& hooks, mcp::AttachmentStore& attachments,
                                    const std::shared_ptr<db::SqlPoolRegistry>& sql) {
  // Has to be settled before the threads start, since the branch scan reads it by reference. The
  // futures' destructors wait for their tasks, so these captured locals outlive the threads even
  // if something below throws.
  const std::string base = git::resolve_local_default_branch(project_path);
  // The git-bound scans wait on children; they overlap with each other and with the clean-up.
  auto worktrees =
      std::async(std::launch::async, [&] { return orphan_worktrees(project_path, known_worktree_paths); });
  auto branches =
      std::async(std::launch::async, [&] { return orphan_branches(project_path, base, known_branch_names); });
  auto prunable = std::async(std::launch::async, [&] { return prunable_worktrees(project_path); });

  std::vector<std::string> staged;
  // The paths are copied out within the callback, so the clean-up below works on its own list and
  // not on the table.
  attachments.table.with([&](auto& table) {
    for (const auto& [id, list] : table) {
      for (const auto& a : list) staged.push_back(a.path);
    }
  });
  ResourceScan scan;
  // A registry that failed part-way cannot say which hook files are live: spare them all.
  std::optional<std::vector<fs::path>> live;
  if (!hooks.poisoned()) live = hooks.live_files();
  // Three sources decide what is spared: live hook files, staged attachments and folders that
  // messages still name. An unset optional among them means "not known", which is not the same as
  // an empty list.
  scan.auto_cleaned_count = remove_stale(
      find_stale_candidates(live, staged, referenced_attachment_folders(sql.get())), scan.stale_files);
  // get() waits for each scan and rethrows whatever it threw, so the result is returned only once
  // all three have finished.
  scan.orphan_worktrees = worktrees.get();
  scan.orphan_branches = branches.get();
  scan.prunable_worktrees = prunable.get();
  return scan;
}

}  // namespace velquist::workspace

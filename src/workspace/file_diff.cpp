#include "workspace/file_diff.h"

#include <filesystem>
#include <vector>

#include "git/default_branch.h"
#include "git/path_text.h"
#include "git/runner.h"
#include "workspace/file_io.h"

namespace velquist::workspace {

namespace fs = std::filesystem;
using git::Form;

namespace {

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

bool is_hex_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 64) return false;
  return name.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A commit name from the caller reaches "git show" as "<name>:<path>": it must be an object
// name or a reference that resolves to a commit, never an option.
Status check_commit_name(const fs::path& worktree, const std::string& name) {
  if (is_hex_name(name)) return ok();
  if (!name.empty() && !name.starts_with('-') && name.find(':') == std::string::npos) {
    auto resolved =
        git::run_git(worktree, {"rev-parse", "--verify", "--quiet", name + "^{commit}"}, Form::WorkingDir);
    if (resolved && resolved->ok()) return ok();
  }
  return failf(ErrorKind::refused, "Invalid commit: {}", name);
}

struct Shown {
  bool ok = false;
  std::string out;
  std::string err;
};

Result<Shown> show(const fs::path& worktree, const std::string& object) {
  VQ_TRY(auto run, git::run_git(worktree, {"show", object}, Form::WorkingDir));
  return Shown{run.ok(), std::move(run.out), run.err_trimmed()};
}

// The working copy's file is read from disk, so a link inside the worktree must not lead out of it.
Status check_working_file(const fs::path& worktree, const fs::path& full) {
  std::error_code ec;
  if (fs::is_directory(full, ec)) return fail("Path is a directory, not a file");
  const auto real = fs::weakly_canonical(full, ec);
  const auto real_root = fs::weakly_canonical(worktree, ec);
  if (!relative_inside(real_root.string(), real.string()))
    return fail(ErrorKind::refused, "File is not inside worktree");
  return ok();
}

// The file as HEAD has it, into `diff`'s old side; a file HEAD lacks is new.
Status head_side(const fs::path& worktree, const std::string& rel, FileDiff& diff) {
  auto head = show(worktree, "HEAD:" + rel);
  if (!head) return failf("Failed to run git show: {}", head.error());
  diff.is_new_file = !head->ok;
  if (head->ok) diff.old_content = std::move(head->out);
  return ok();
}

Result<FileDiff> working_copy(const fs::path& worktree, const fs::path& full, const std::string& rel) {
  VQ_CHECK(check_working_file(worktree, full));
  auto text = read_utf8_file(full);
  if (!text) return failf("Cannot read file: {}", text.error());
  FileDiff diff;
  diff.new_content = std::move(*text);
  VQ_CHECK(head_side(worktree, rel, diff));
  return diff;
}

Result<FileDiff> staged(const fs::path& worktree, const std::string& rel) {
  FileDiff diff;
  auto index = show(worktree, ":" + rel);
  if (!index) return failf("git show staged failed: {}", index.error());
  if (!index->ok) return fail(ErrorKind::not_found, "File not found in staging area");
  diff.new_content = std::move(index->out);
  auto head = show(worktree, "HEAD:" + rel);
  if (!head) return failf("git show HEAD failed: {}", head.error());
  diff.is_new_file = !head->ok;
  if (head->ok) diff.old_content = std::move(head->out);
  return diff;
}

Result<FileDiff> against_base(const fs::path& worktree, const std::string& rel) {
  FileDiff diff;
  const auto base = git::resolve_local_default_branch(worktree);
  auto old_side = show(worktree, base + ":" + rel);
  if (!old_side) return failf("git show base failed: {}", old_side.error());
  diff.is_new_file = !old_side->ok;
  if (old_side->ok) diff.old_content = std::move(old_side->out);
  auto head = show(worktree, "HEAD:" + rel);
  if (!head) return failf("git show HEAD failed: {}", head.error());
  if (head->ok) diff.new_content = std::move(head->out);
  return diff;
}

Result<FileDiff> at_commit(const fs::path& worktree, const std::string& commit, const std::string& rel) {
  VQ_CHECK(check_commit_name(worktree, commit));
  FileDiff diff;
  auto after = show(worktree, commit + ":" + rel);
  if (!after) return failf("git show commit failed: {}", after.error());
  if (!after->ok) return failf("Could not read file at checkpoint {}: {}", commit.substr(0, 7), after->err);
  diff.new_content = std::move(after->out);
  auto before = show(worktree, commit + "~1:" + rel);
  if (!before) return failf("git show parent failed: {}", before.error());
  diff.is_new_file = !before->ok;
  if (before->ok) diff.old_content = std::move(before->out);
  return diff;
}

}  // namespace

Json to_json(const FileDiff& diff) {
  return Json{
      {"oldContent", diff.old_content}, {"newContent", diff.new_content}, {"isNewFile", diff.is_new_file}};
}

std::optional<std::string> relative_inside(const std::string& worktree_path, const std::string& file_path) {
  const fs::path file(file_path);
  const fs::path full = file.is_absolute() ? file : fs::path(worktree_path) / file;
  const auto root = components(worktree_path);
  const auto parts = components(full);
  if (parts.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (parts[i] != root[i]) return std::nullopt;
  }
  // lexically_normal keeps a ".." that climbs above a relative start: such a path is outside.
  std::string rel;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    rel += parts[i];
  }
  return rel;
}

namespace {

struct Located {
  fs::path worktree;
  fs::path full;
  std::string rel;
};

Result<Located> locate(const std::string& worktree_path, const std::string& file_path) {
  // The change list names a file that is not UTF-8 in the lossless form: its bytes are the name.
  auto rel = relative_inside(worktree_path, git::path_bytes(file_path));
  if (!rel) return fail(ErrorKind::refused, "File is not inside worktree");
  fs::path worktree(worktree_path);
  // The checked path is the one read: "a/../b" never depends on whether "a" exists.
  fs::path full = rel->empty() ? worktree : worktree / *rel;
  return Located{std::move(worktree), std::move(full), std::move(*rel)};
}

}  // namespace

Result<FileDiff> get_file_diff(const std::string& worktree_path, const std::string& file_path,
                               const std::optional<std::string>& diff_mode) {
  VQ_TRY(auto at, locate(worktree_path, file_path));
  const std::string mode = diff_mode.value_or("unstaged");
  if (mode == "staged") return staged(at.worktree, at.rel);
  if (mode == "against_base") return against_base(at.worktree, at.rel);
  if (mode.starts_with("commit:")) return at_commit(at.worktree, mode.substr(7), at.rel);
  return working_copy(at.worktree, at.full, at.rel);
}

Result<std::string> get_file_baseline(const std::string& worktree_path, const std::string& file_path) {
  VQ_TRY(auto at, locate(worktree_path, file_path));
  VQ_CHECK(check_working_file(at.worktree, at.full));
  // A working file that is gone has no marks to place, as its full diff would fail to read it.
  std::error_code ec;
  if (!fs::is_regular_file(at.full, ec)) return failf("Cannot read file: {}", at.full.string());
  FileDiff diff;
  VQ_CHECK(head_side(at.worktree, at.rel, diff));
  return std::move(diff.old_content);
}

}  // namespace velquist::workspace

#include "workspace/project_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git/runner.h"
#include "platform/errno_text.h"
#include "workspace/git_index.h"
#include "workspace/ignore_rules.h"

namespace velquist::workspace {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_at(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> read_path(const fs::path& path) {
  return read_at(AT_FDCWD, path.c_str());
}

std::shared_ptr<const IgnoreRules> rules_from(std::optional<std::string> text) {
  if (!text) return nullptr;
  auto rules = IgnoreRules::parse(*text);
  if (rules.empty()) return nullptr;
  return std::make_shared<const IgnoreRules>(std::move(rules));
}

// The repository folder shared by every worktree: a linked worktree's ".git" file names its
// private git folder, whose "commondir" leads back to the main one.
std::optional<fs::path> common_git_dir(const fs::path& repo_root) {
  const auto dot_git = repo_root / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  auto text = read_path(dot_git);
  if (!text || !text->starts_with("gitdir:")) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
    rest.remove_suffix(1);
  fs::path gitdir(rest);
  if (gitdir.is_relative()) gitdir = repo_root / gitdir;
  if (auto common = read_path(gitdir / "commondir")) {
    std::string_view c = *common;
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.remove_suffix(1);
    fs::path dir(c);
    return dir.is_relative() ? (gitdir / dir).lexically_normal() : dir;
  }
  return gitdir;
}

fs::path global_excludes_path(const fs::path& repo_root) {
  auto configured =
      git::run_git(repo_root, {"config", "--path", "--get", "core.excludesFile"}, git::Form::WorkingDir);
  if (configured && configured->ok()) {
    auto value = configured->out_trimmed();
    if (!value.empty()) return fs::path(value).is_relative() ? repo_root / value : fs::path(value);
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "git" / "ignore";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".config" / "git" / "ignore";
  return {};
}

// The rules of one folder. Inside the walk `base` is the folder's path relative to the root;
// above it (`above`) it is the root's path relative to that folder.
struct Frame {
  std::string base;
  bool above = false;
  bool has_git = false;
  bool in_repo = false;
  std::shared_ptr<const IgnoreRules> ignore, gitignore, exclude, global;
};

class Walker {
 public:
  Walker(const std::function<void(std::string_view)>& on_file) : on_file_(on_file) {}

  void add_ancestors(const fs::path& root) {
    std::vector<fs::path> chain;
    for (fs::path dir = root.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      chain.push_back(dir);
      if (dir == dir.root_path()) break;
    }
    bool in_repo = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Frame frame;
      frame.above = true;
      frame.base = root.lexically_relative(*it).string();
      std::error_code ec;
      frame.has_git = fs::exists(fs::symlink_status(*it / ".git", ec));
      in_repo = in_repo || frame.has_git;
      frame.in_repo = in_repo;
      frame.ignore = rules_from(read_path(*it / ".ignore"));
      if (in_repo) frame.gitignore = rules_from(read_path(*it / ".gitignore"));
      if (frame.has_git) load_repo_rules(frame, *it);
      frames_.push_back(std::move(frame));
    }
  }

  void walk_dir(int fd, const fs::path& abs, std::string& rel, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    bool has_git = false, has_gitignore = false, has_ignore = false;
    while (dirent64* d = ::readdir64(dir)) {
      const char* name = d->d_name;
      if (name[0] == '.') {
        if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) continue;
        const std::string_view n(name);
        has_git = has_git || n == ".git";
        has_gitignore = has_gitignore || n == ".gitignore";
        has_ignore = has_ignore || n == ".ignore";
        continue;  // hidden: never listed, never entered
      }
      entries.push_back({name, d->d_type});
    }
    const int dfd = ::dirfd(dir);

    Frame frame;
    frame.base = rel;
    frame.has_git = has_git;
    frame.in_repo = has_git || (!frames_.empty() && frames_.back().in_repo);
    if (has_ignore) frame.ignore = rules_from(read_at(dfd, ".ignore"));
    if (has_gitignore && frame.in_repo) frame.gitignore = rules_from(read_at(dfd, ".gitignore"));
    if (has_git) load_repo_rules(frame, abs);
    frames_.push_back(std::move(frame));

    const auto rel_size = rel.size();
    for (auto& entry : entries) {
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type != DT_DIR && type != DT_REG) continue;  // links are never followed
      if (rel_size) rel += '/';
      rel += entry.name;
      const bool is_dir = type == DT_DIR;
      if (!ignored(rel, entry.name, is_dir)) {
        if (!is_dir) {
          on_file_(rel);
        } else if (depth + 1 < kMaxWalkDepth) {
          const int child =
              ::openat(dfd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (child >= 0) walk_dir(child, abs / entry.name, rel, depth + 1);
        }
      }
      rel.resize(rel_size);
    }
    frames_.pop_back();
    ::closedir(dir);
  }

 private:
  void load_repo_rules(Frame& frame, const fs::path& repo_root) {
    if (auto common = common_git_dir(repo_root))
      frame.exclude = rules_from(read_path(*common / "info" / "exclude"));
    if (!global_loaded_) {
      global_loaded_ = true;
      const auto path = global_excludes_path(repo_root);
      if (!path.empty()) global_ = rules_from(read_path(path));
    }
    frame.global = global_;
  }

  static std::string_view relative_to(const Frame& frame, std::string_view rel, std::string& scratch) {
    if (frame.above) {
      scratch.assign(frame.base);
      if (!scratch.empty() && scratch != ".") {
        scratch += '/';
        scratch += rel;
      } else {
        scratch.assign(rel);
      }
      return scratch;
    }
    return frame.base.empty() ? rel : rel.substr(frame.base.size() + 1);
  }

  // .ignore files first (nearest folder first), then .gitignore files up to the nearest
  // repository root, then that repository's info/exclude, then the global excludes file.
  bool ignored(std::string_view rel, std::string_view name, bool is_dir) {
    std::string scratch;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (!it->ignore) continue;
      const auto m = it->ignore->match(relative_to(*it, rel, scratch), name, is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    if (frames_.empty() || !frames_.back().in_repo) return false;
    const Frame* repo = nullptr;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (it->gitignore) {
        const auto m = it->gitignore->match(relative_to(*it, rel, scratch), name, is_dir);
        if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
      }
      if (it->has_git) {
        repo = &*it;
        break;
      }
    }
    if (!repo) return false;
    for (const auto& rules : {repo->exclude, repo->global}) {
      if (!rules) continue;
      const auto m = rules->match(relative_to(*repo, rel, scratch), name, is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    return false;
  }

  const std::function<void(std::string_view)>& on_file_;
  std::vector<Frame> frames_;
  bool global_loaded_ = false;
  std::shared_ptr<const IgnoreRules> global_;
};

// Whether the walk never looks at this path: a hidden component, or deeper than its limit.
bool beyond_walk(std::string_view path) {
  int depth = 1;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if ((at == 0 || path[at - 1] == '/') && path[at] == '.') return true;
    if (path[at] == '/') ++depth;
  }
  return depth > kMaxWalkDepth;
}

// The files git tracks under `folder` that the walk does not reach, relative to it; none outside
// a repository. At a worktree's top the index is read directly; below it, or for an index of a
// form not read here, git is asked.
std::vector<std::string> tracked_beyond_walk(const fs::path& folder) {
  if (auto index = index_file_of(folder)) {
    if (auto bytes = read_path(*index)) {
      if (auto paths = index_paths(*bytes, beyond_walk)) return std::move(*paths);
    } else {
      std::error_code ec;
      if (!fs::exists(*index, ec)) return {};  // a repository with nothing added yet
    }
  }
  std::vector<std::string> files;
  auto listed =
      git::run_git_raw(folder, {"ls-files", "-z", "--cached", "--deduplicate"}, git::Form::WorkingDir);
  if (!listed || !listed->ok()) return files;
  for (auto field : git::nul_fields(listed->out))
    if (beyond_walk(field)) files.emplace_back(field);
  return files;
}

}  // namespace

Status walk_project(const fs::path& root, const std::function<void(std::string_view rel)>& on_file) {
  std::error_code ec;
  const fs::path abs = fs::absolute(root, ec).lexically_normal();
  fs::path clean = abs;
  if (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();  // "a/b/" -> "a/b"
  const int fd = ::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(platform::errno_text(errno));

  // What git tracks is the project's too where the walk does not go (past its depth, into a
  // dot-folder such as .github): the index is read beside the walk, and those files come after.
  // Both are told by the path alone, so nothing the walk listed is listed twice.
  std::vector<std::string> tracked;
  std::jthread asking([&tracked, &clean] { tracked = tracked_beyond_walk(clean); });
  Walker walker(on_file);
  walker.add_ancestors(clean);
  std::string rel;
  walker.walk_dir(fd, clean, rel, 0);
  asking.join();

  for (const auto& path : tracked) {
    struct stat st {};
    // A tracked file deleted from the folder, a link or a submodule is not a file to open.
    if (::lstat((clean / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    on_file(path);
  }
  return ok();
}

}  // namespace velquist::workspace

#include "git/ref_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velquist::git {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::string_view without_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "gitdir: <path>" of a linked worktree's .git file, relative to the file's folder.
std::optional<fs::path> linked_git_dir(const fs::path& top) {
  auto text = read_small_file(top / ".git");
  if (!text) return std::nullopt;
  std::string_view line = without_line_end(*text);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  fs::path dir(std::string(line.substr(kPrefix.size())));
  return dir.is_absolute() ? dir : top / dir;
}

}  // namespace

std::optional<RefFiles> RefFiles::open(const fs::path& top) {
  // The environment can point git elsewhere; only git then knows where.
  for (const char* name : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE"}) {
    if (std::getenv(name) != nullptr) return std::nullopt;
  }
  std::error_code ec;
  fs::path git_dir = top / ".git";
  if (!fs::is_directory(git_dir, ec)) {
    auto linked = linked_git_dir(top);
    if (!linked) return std::nullopt;
    git_dir = *linked;
  }
  fs::path common = git_dir;
  if (auto pointer = read_small_file(git_dir / "commondir")) {
    fs::path given(std::string(without_line_end(*pointer)));
    common = given.is_absolute() ? given : git_dir / given;
  }
  // A repository that keeps its references in reftable has no loose files to read.
  if (!fs::is_directory(common / "refs", ec) || fs::exists(common / "reftable", ec)) return std::nullopt;
  if (!fs::is_regular_file(common / "HEAD", ec)) return std::nullopt;
  return RefFiles(std::move(common));
}

std::optional<std::string> RefFiles::symbolic_target(std::string_view name) const {
  std::error_code ec;
  const fs::path loose = common_ / std::string(name);
  // The packed list holds no symbolic references: without a loose file there is none.
  if (!fs::exists(loose, ec)) return ec ? std::nullopt : std::optional<std::string>("");
  auto text = read_small_file(loose);
  if (!text) return std::nullopt;
  std::string_view value = without_line_end(*text);
  constexpr std::string_view kPrefix = "ref: ";
  if (value.starts_with(kPrefix) && value.size() > kPrefix.size())
    return std::string(value.substr(kPrefix.size()));
  if (is_object_id(value)) return std::string();
  return std::nullopt;
}

std::optional<bool> RefFiles::exists(std::string_view name) const {
  std::error_code ec;
  const fs::path loose = common_ / std::string(name);
  if (fs::is_regular_file(loose, ec)) {
    auto text = read_small_file(loose);
    if (!text) return std::nullopt;
    // A symbolic or unreadable value means following it: that is git's job.
    return is_object_id(without_line_end(*text)) ? std::optional<bool>(true) : std::nullopt;
  }
  if (fs::exists(loose, ec)) {
    // A folder of that name (refs/heads/main/x exists), so the name itself is no loose reference.
    if (!fs::is_directory(loose, ec)) return std::nullopt;
  }
  const fs::path packed = common_ / "packed-refs";
  if (!fs::exists(packed, ec)) return ec ? std::nullopt : std::optional<bool>(false);
  auto text = read_small_file(packed);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = without_line_end(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.substr(space + 1) != name) continue;
    return is_object_id(line.substr(0, space)) ? std::optional<bool>(true) : std::nullopt;
  }
  return false;
}

}  // namespace velquist::git

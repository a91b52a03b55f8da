/*
 * Serves read-only file queries from the page: existence, folder listings, and file contents as
 * bytes, text or lines. Each call takes a path, joins a relative one to its named base folder if
 * there is one, and passes it through the scope check. Only the resolved path that comes back is
 * used on disk, while error messages show the path as given. An operation added here must likewise
 * use the resolved path.
 */
#include "shell/facilities/fs.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "shell/facilities/path.h"

namespace velquist::shell {

namespace fs = std::filesystem;

namespace {

// 16 shifted left by 20 is 16,777,216 bytes; shifting back by 20 gives the 16 shown in the error
// messages.
constexpr std::uintmax_t kMaxReadBytes = 16u << 20;

// Compares whole path components, not characters: root /a/b admits /a/b and /a/b/c but not /a/bc,
// which a plain text prefix would let in.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// Each refusal gives the same message, whatever the reason. A NUL byte is refused because system
// calls would end the path there and see a different name from the one checked. weakly_canonical
// accepts a tail that does not exist, so "exists" can answer false for a missing file inside a
// root.
Result<fs::path> FsFacility::resolve_in_scope(const std::string& path) const {
  auto forbidden = [&] { return failf("forbidden path: {}", path); };
  if (path.empty() || !paths::is_absolute(path) || path.find('\0') != std::string::npos) return forbidden();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return forbidden();
  std::vector<fs::path> roots = roots_;
  if (roots.empty()) roots = {platform::app_config_dir(), platform::app_data_dir()};
  for (const auto& root : roots) {
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    // A root that cannot be resolved is passed over; the others can still match.
    if (ec) continue;
    if (is_within(resolved, canonical_root)) return resolved;
  }
  return forbidden();
}

Result<Json> FsFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  VQ_TRY(auto given, string_arg(args, "path"));
  // A relative path may name its base folder, as the page's file module sends it.
  if (!paths::is_absolute(given) && args.contains("options") && args["options"].is_object() &&
      args["options"].contains("baseDir")) {
    // Naming a base folder grants nothing by itself: the joined path goes through the same scope
    // check.
    VQ_TRY(auto base, paths::resolve_directory(args["options"]["baseDir"]));
    given = (base / given).string();
  }
  VQ_TRY(auto path, resolve_in_scope(given));
  std::error_code ec;
  if (op == "exists") return fs::exists(path, ec);
  if (op == "read_dir") {
    Json entries = Json::array();
    std::vector<fs::directory_entry> found;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) found.push_back(*it);
    if (ec) return failf("failed to read folder {}: {}", given, ec.message());
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : found) {
      // A failed lookup leaves its flag false and keeps the entry. The first two flags follow
      // links and isSymlink does not, so a link to a folder has both isDirectory and isSymlink
      // true.
      std::error_code entry_ec;
      entries.push_back(Json{{"name", platform::utf8_lossy(entry.path().filename().string())},
                             {"isDirectory", entry.is_directory(entry_ec)},
                             {"isFile", entry.is_regular_file(entry_ec)},
                             {"isSymlink", entry.is_symlink(entry_ec)}});
    }
    return entries;
  }
  if (op == "read_file" || op == "read_text_file" || op == "read_text_file_lines") {
    // The answer is many times the file's size (one JSON number per byte for read_file).
    if (const auto size = fs::file_size(path, ec); !ec && size > kMaxReadBytes) {
      return failf("failed to read {}: the file is larger than {} MiB", given, kMaxReadBytes >> 20);
    }
    VQ_TRY(auto bytes, platform::read_file(path));
    // Checked again on the bytes really read, since the size query may have failed or the file may
    // have grown since.
    if (bytes.size() > kMaxReadBytes) {
      return failf("failed to read {}: the file is larger than {} MiB", given, kMaxReadBytes >> 20);
    }
    if (op == "read_file") return bytes_json(bytes);
    std::string text = platform::utf8_lossy(bytes);
    if (op == "read_text_file") return text;
    Json lines = Json::array();
    size_t start = 0;
    // Splits at newlines and drops one trailing carriage return per line. "a\r\n\nb\n" gives "a",
    // "" and "b": blank lines are kept, and the final newline adds no extra line.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(std::string(line));
      start = end + 1;
    }
    return lines;
  }
  return unknown_op(op);
}

}  // namespace velquist::shell

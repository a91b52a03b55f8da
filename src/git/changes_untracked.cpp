/*
 * Counts the lines git would report as added for an untracked file by reading the file directly.
 * parse_count_attributes turns check-attr output into attributes per path, and count_added_lines
 * uses them to choose between counting here, answering 0 for binary content, and returning
 * nullopt, which leaves the count to git. A path that cannot be opened gives 0, not nullopt.
 */
#include "git/changes_untracked.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "git/runner.h"

namespace velquist::git {

namespace {

// git looks for a NUL in this many leading bytes to call content binary, and takes files above
// core.bigFileThreshold (512 MiB unless configured) as binary unread.
constexpr std::size_t kBinaryProbe = 8000;
constexpr std::uint64_t kBigFile = 512ull << 20;

std::uint32_t lines_in(std::string_view text, bool force_text) {
  if (!force_text && text.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return 0;
  std::uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::vector<std::pair<std::string, CountAttributes>> parse_count_attributes(std::string_view z_output) {
  std::vector<std::pair<std::string, CountAttributes>> out;
  const auto fields = nul_fields(z_output);
  // Three fields make one record: path, attribute, value. An incomplete tail is dropped, so 7
  // fields give two records.
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    const auto path = fields[i], name = fields[i + 1], value = fields[i + 2];
    // Records merge only while the same path repeats in a row, as check-attr prints them.
    if (out.empty() || out.back().first != path) out.emplace_back(std::string(path), CountAttributes{});
    auto& attributes = out.back().second;
    const bool given = value != "unspecified" && value != "unset";
    if (name == "diff") {
      if (value == "set") {
        attributes.diff = CountAttributes::Diff::text;
      } else if (value == "unset") {
        attributes.diff = CountAttributes::Diff::binary;
      } else if (given) {
        attributes.diff = CountAttributes::Diff::driver;
      }
    } else if ((name == "filter" || name == "working-tree-encoding") && given) {
      attributes.converted = true;
    }
  }
  return out;
}

std::optional<std::uint32_t> count_added_lines(const std::filesystem::path& path,
                                               const CountAttributes& attributes) {
  if (attributes.diff == CountAttributes::Diff::driver || attributes.converted) return std::nullopt;
  if (attributes.diff == CountAttributes::Diff::binary) return 0;
  const bool force_text = attributes.diff == CountAttributes::Diff::text;

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // For git a link's content is its target text, so a link to "a/b", with no newline, counts as 1
  // line.
  if (S_ISLNK(st.st_mode)) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    return n > 0 ? lines_in(std::string_view(target.data(), static_cast<std::size_t>(n)), force_text) : 0;
  }
  if (!S_ISREG(st.st_mode)) return 0;  // a nested repository's folder, a socket: git counts nothing
  if (static_cast<std::uint64_t>(st.st_size) > kBigFile && !force_text) return 0;

  // If a link replaces the file after lstat, O_NOFOLLOW makes open fail, giving 0 instead of the
  // target's count.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  std::array<char, 65536> buf;
  std::uint64_t lines = 0, total = 0;
  char last = '\n';
  bool binary = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    // The probe covers the file's leading bytes even across short reads: after 5000 bytes, only
    // the next 3000 are searched.
    if (!force_text && total < kBinaryProbe &&
        chunk.substr(0, kBinaryProbe - total).find('\0') != std::string_view::npos) {
      binary = true;
      break;
    }
    for (char c : chunk) lines += c == '\n';
    total += chunk.size();
    last = chunk.back();
  }
  ::close(fd);
  if (binary) return 0;
  // An unterminated last line counts too: "a\nb" holds one newline but gives 2, while an empty
  // file stays at 0.
  if (total > 0 && last != '\n') ++lines;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace velquist::git

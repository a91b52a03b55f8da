/*
 * Finds the lines of a project's files that contain a query, ignoring case. search_in_files lists
 * the files first; threads then claim them one at a time from a shared SearchJob and leave each
 * file's hits in its own slot, so joining the slots in order restores the walk's order whichever
 * thread finished first. Claiming stops once an unbroken run of finished files from the start
 * holds enough hits. search_text picks a whole-file scan for ASCII text and a line-by-line one for
 * the rest, and both must report the same lines.
 */
#include "workspace/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/text_case.h"
#include "platform/utf8.h"
#include "workspace/file_io.h"
#include "workspace/project_walk.h"

namespace velquist::workspace {

namespace fs = std::filesystem;

namespace {

// Compared without the dot and after lower-casing the name's extension, so entries must be lower
// case.
constexpr std::array<std::string_view, 21> kSkippedExtensions = {
    "gz",  "br",  "so",  "png", "jpg",  "gif",  "ico",  "svg",  "ttf",   "eot",  "zip",
    "tar", "exe", "dll", "pdf", "jpeg", "webp", "woff", "lock", "woff2", "dylib"};

std::string cut_line(std::string_view line) {
  if (line.size() <= kMaxHitTextBytes) return std::string(line);
  // line[cut] exists because the line is longer than the limit. Stepping back over UTF-8
  // continuation bytes keeps a character whole: if a three-byte one starts at 299, line[300] is
  // its second byte and the cut moves to 299.
  std::size_t cut = kMaxHitTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  std::string text(line.substr(0, cut));
  text += "...";
  return text;
}

// A last line without a line feed keeps its carriage return, which is then not part of a line
// ending.
std::string_view strip_cr(std::string_view line, bool had_line_feed) {
  if (had_line_feed && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Line by line, each lower-cased on its own: the general case.
void search_lines(std::string_view text, std::string_view lq, const std::string& rel, std::size_t cap,
                  std::vector<SearchHit>& out, std::size_t& found) {
  std::string lowered;
  std::uint32_t number = 0;
  while (!text.empty() && found < cap) {
    const auto end = text.find('\n');
    const bool lf = end != std::string_view::npos;
    const std::string_view line = strip_cr(text.substr(0, end), lf);
    text = lf ? text.substr(end + 1) : std::string_view();
    ++number;
    if (platform::is_ascii(line)) {
      platform::ascii_lower_into(line, lowered);
    } else {
      lowered = platform::lower_case(line);
    }
    // An empty query is found in every line. The hit carries the original line, not the lowered
    // one.
    if (std::string_view(lowered).find(lq) != std::string_view::npos) {
      out.push_back({rel, number, cut_line(line)});
      ++found;
    }
  }
}

// ASCII text: lower-casing keeps every byte where it was, so the query is looked for in the
// whole lowered file at once and only matching lines are cut out.
void search_ascii(std::string_view text, std::string_view lq, const std::string& rel, std::size_t cap,
                  std::vector<SearchHit>& out, std::size_t& found) {
  std::string lowered;
  platform::ascii_lower_into(text, lowered);
  const char* base = lowered.data();
  const std::size_t size = lowered.size();
  std::size_t counted_to = 0;  // line numbers are counted lazily up to here
  std::uint32_t number = 1;    // the line that starts at or before counted_to
  std::size_t from = 0;
  while (from < size && found < cap) {
    const void* hit = ::memmem(base + from, size - from, lq.data(), lq.size());
    if (!hit) break;
    const std::size_t pos = static_cast<const char*>(hit) - base;
    number += static_cast<std::uint32_t>(std::count(base + counted_to, base + pos, '\n'));
    const void* start_nl = pos == 0 ? nullptr : ::memrchr(base, '\n', pos);
    const std::size_t start = start_nl ? static_cast<const char*>(start_nl) - base + 1 : 0;
    const void* end_nl = ::memchr(base + pos, '\n', size - pos);
    const std::size_t end = end_nl ? static_cast<const char*>(end_nl) - base : size;
    out.push_back({rel, number, cut_line(strip_cr(text.substr(start, end - start), end_nl != nullptr))});
    ++found;
    counted_to = pos;
    // Going on after the line's end gives one hit per line, however often the query occurs in it.
    from = end + 1;
  }
}

// The mutex guards the counters, slots and done. The root, query, max and files are set before any
// helper starts and are then read without it.
struct SearchJob {
  fs::path root;
  std::string lowered_query;
  std::size_t max = 0;
  std::vector<std::string> files;
  std::vector<std::vector<SearchHit>> slots;
  std::vector<char> done;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;         // next file to claim
  // With max 3, files 0 and 2 done with two hits each leave the frontier at 1. When file 1 ends
  // with none, the frontier moves to 3 with four hits, and stop_at becomes 3.
  std::size_t stop_at = 0;      // no file at or beyond this is claimed
  std::size_t frontier = 0;     // every file before it is done
  std::size_t prefix_hits = 0;  // hits of the files before the frontier
  std::size_t in_flight = 0;

  void work() {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next >= stop_at) return;
        index = next++;
        // Raised under the same lock as the claim, so a waiter cannot see zero while a claimed
        // file is still unread.
        ++in_flight;
      }
      std::vector<SearchHit> hits;
      search_file(files[index], hits);
      std::lock_guard lock(mutex);
      slots[index] = std::move(hits);
      done[index] = 1;
      while (frontier < files.size() && done[frontier]) prefix_hits += slots[frontier++].size();
      // Enough hits before the frontier: later files cannot change the answer.
      if (prefix_hits >= max) stop_at = std::min(stop_at, frontier);
      --in_flight;
      changed.notify_all();
    }
  }

  void search_file(const std::string& rel, std::vector<SearchHit>& hits) const {
    const auto slash = rel.rfind('/');
    if (is_skipped_extension(slash == std::string::npos ? std::string_view(rel)
                                                        : std::string_view(rel).substr(slash + 1)))
      return;
    // A file that cannot be read, or is over the size limit, simply has no hits; the search goes
    // on.
    auto text = read_regular_file(root / rel, ReadLimit{kMaxSearchedFileBytes});
    if (!text) return;
    search_text(*text, lowered_query, rel, max, hits);
  }
};

}  // namespace

Json to_json(const SearchHit& hit) {
  return Json{{"file", hit.file}, {"line", hit.line}, {"text", hit.text}};
}

bool is_skipped_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a name, not an extension: ".png" is searched, "a.PNG" is skipped.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext;
  platform::ascii_lower_into(name.substr(dot + 1), ext);
  return std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), ext) != kSkippedExtensions.end();
}

void search_text(std::string_view text, std::string_view lq, const std::string& rel, std::size_t cap,
                 std::vector<SearchHit>& out) {
  if (!platform::is_valid_utf8(text)) return;
  std::size_t found = 0;
  // memmem would accept an empty query anywhere, and one with a line break could match across
  // lines or on the carriage return that strip_cr drops. search_lines takes those.
  const bool plain_query = !lq.empty() && lq.find_first_of("\r\n") == std::string_view::npos;
  if (plain_query && platform::is_ascii(text)) {
    if (platform::is_ascii(lq)) search_ascii(text, lq, rel, cap, out, found);  // else nothing can match
    return;
  }
  search_lines(text, lq, rel, cap, out, found);
}

Result<std::vector<SearchHit>> search_in_files(const std::string& path, const std::string& query,
                                               std::optional<std::uint64_t> max_results,
                                               runtime::AppHandle app) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failf(ErrorKind::not_found, "Path does not exist: {}", path);
  const std::uint64_t max = max_results.value_or(kDefaultMaxResults);
  if (max == 0) return std::vector<SearchHit>{};

  // Shared with the helpers, because one may start after this function has returned.
  auto job = std::make_shared<SearchJob>();
  job->root = path;
  job->lowered_query = platform::lower_case(query);
  job->max = static_cast<std::size_t>(std::min<std::uint64_t>(max, SIZE_MAX));
  (void)walk_project(path, [&](std::string_view rel) {
    job->files.push_back(platform::is_valid_utf8(rel) ? std::string(rel) : platform::utf8_lossy(rel));
  });
  // Sized before any helper starts; the vectors must not grow while threads index into them.
  job->slots.resize(job->files.size());
  job->done.assign(job->files.size(), 0);
  job->stop_at = job->files.size();

  // Helpers that start late find nothing left to claim and end at once, so the wait below is
  // only ever for files already being read.
  const std::size_t helpers =
      std::min<std::size_t>(job->files.size() / 16, std::max(2u, std::thread::hardware_concurrency()) - 1);
  // One helper per 16 files, leaving a thread for the caller: 100 files on 4 hardware threads give
  // min(6, 3) = 3, and fewer than 16 files give none.
  for (std::size_t i = 0; i < helpers; ++i) app.tasks->spawn([job] { job->work(); });
  job->work();
  {
    std::unique_lock lock(job->mutex);
    // The caller's work() returned because nothing was left to claim, and next only grows while
    // stop_at only shrinks. Zero is therefore final, and the slots can be read below without the
    // lock.
    job->changed.wait(lock, [&] { return job->in_flight == 0; });
  }

  std::vector<SearchHit> hits;
  for (std::size_t i = 0; i < job->files.size() && hits.size() < max; ++i) {
    if (!job->done[i]) break;
    for (auto& hit : job->slots[i]) {
      // The last file used may bring more hits than are still wanted.
      if (hits.size() >= max) break;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace velquist::workspace

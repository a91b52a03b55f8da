/*
 * Turns dev-server output into a short history of errors. Each line goes to ErrorGrouper::feed,
 * which strips colours, adds the line to the open block or closes that block, and classifies a
 * line that starts afresh. A closed block becomes an ErrorReport with its location worked out,
 * which ErrorBuffer::push_at folds into the newest entry or appends; query_at and summary_at read
 * the entries back by last occurrence. The final block of a burst comes out only through flush,
 * since feed ends a block only when another line follows it.
 */
#include "processes/error_buffer.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <limits>

#include "processes/text_patterns.h"

namespace velquist::processes {

namespace {

// Like the pattern functions below, this keeps its pattern in a local static, so it is built at
// the first call and reused for later lines.
const RE2& ansi_pattern() {
  static const ConstPattern p("\\x1b\\[[0-9;]*m");
  return *p;
}

// Tried in order; the first that matches decides. Linear time on any line (RE2).
const std::array<ConstPattern, 6>& error_patterns() {
  // The first pattern asks for no boundary before the word, so "TypeError: x" counts. The last two
  // recognise stack frames, so a frame printed without a headline can open a block of its own;
  // within an open block an indented frame is taken as detail before classification.
  static const std::array<ConstPattern, 6> p{
      ConstPattern("(?i)error" VQ_RE_BOUNDARY_AFTER),
      ConstPattern("(?i)" VQ_RE_BOUNDARY_BEFORE "panic(?:ked)?" VQ_RE_BOUNDARY_AFTER),
      ConstPattern("(?i)" VQ_RE_BOUNDARY_BEFORE "fatal" VQ_RE_BOUNDARY_AFTER),
      ConstPattern("(?i)" VQ_RE_BOUNDARY_BEFORE "unhandled" VQ_RE_BOUNDARY_AFTER),
      ConstPattern("at .+:" VQ_RE_DIGIT "+:" VQ_RE_DIGIT "+"),
      ConstPattern("^" VQ_RE_SPACE "+at" VQ_RE_SPACE "+"),
  };
  return p;
}

const std::array<ConstPattern, 2>& warning_patterns() {
  static const std::array<ConstPattern, 2> p{
      ConstPattern("(?i)" VQ_RE_BOUNDARY_BEFORE "warn(?:ing)?" VQ_RE_BOUNDARY_AFTER),
      ConstPattern("(?i)" VQ_RE_BOUNDARY_BEFORE "deprecated" VQ_RE_BOUNDARY_AFTER),
  };
  return p;
}

// What varies between repeats of one message: "12:03:44.120 failed at 0x7f" becomes " failed at ",
// leaving the spaces around the removed parts.
const std::array<ConstPattern, 2>& normalize_patterns() {
  static const std::array<ConstPattern, 2> p{
      ConstPattern(VQ_RE_DIGIT "{2}:" VQ_RE_DIGIT "{2}:" VQ_RE_DIGIT "{2}(?:\\." VQ_RE_DIGIT "+)?"),
      ConstPattern("0x[0-9a-fA-F]+"),
  };
  return p;
}

// Where an error points, most telling first: a code frame's header ("╭─[ src/main.tsx:9:4 ]"),
// a path in the headline, Vite's "File:" line, a stack frame of the project's own code.
const RE2& frame_header_pattern() {
  // The column is optional and the bracket too, so " --> src/main.rs:4:5" yields
  // "src/main.rs:4:5".
  static const ConstPattern p("(?:╭|┌|-->)[─-]*\\[?" VQ_RE_SPACE "*([^\\]\\s]+:\\d+(?::\\d+)?)");
  return *p;
}
const RE2& path_pattern() {
  static const ConstPattern p("((?:[A-Za-z]:)?[\\w./@~+-]*[\\w-]\\.[A-Za-z][\\w]*:\\d+(?::\\d+)?)");
  return *p;
}
const RE2& file_line_pattern() {
  static const ConstPattern p("^" VQ_RE_SPACE "*File:" VQ_RE_SPACE "*(\\S+)");
  return *p;
}
const RE2& stack_frame_pattern() {
  static const ConstPattern p("^" VQ_RE_SPACE "+at" VQ_RE_SPACE
                              "+(?:.*\\()?(?:file://)?([^\\s()]+:\\d+:\\d+)");
  return *p;
}

bool starts_with_space(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}
// U+2500 to U+257F, the box-drawing block that code frames are drawn with.
bool starts_with_box(std::string_view text) {
  // In UTF-8 the block runs from E2 94 80 to E2 95 BF, so the first two bytes decide. The casts
  // matter where char is signed.
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xE2 &&
         (static_cast<unsigned char>(text[1]) == 0x94 || static_cast<unsigned char>(text[1]) == 0x95);
}
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

re2::StringPiece piece(std::string_view text) {
  return {text.data(), text.size()};
}

template <std::size_t N>
bool any_matches(const std::array<ConstPattern, N>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (RE2::PartialMatch(piece(text), *p)) return true;
  }
  return false;
}

void remove_all(std::string& text, const RE2& pattern) {
  RE2::GlobalReplace(&text, pattern, "");
}

// The range of date-times the cutoff may take (years -262144 to 262143).
constexpr std::int64_t kEarliestSeconds = -8334632937600;
constexpr std::int64_t kLatestSeconds = 8210298412799;
// The largest number of seconds that still fits 64 bits when written as milliseconds.
constexpr std::int64_t kLongestWindowSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

// Nanoseconds since the epoch, in a type wide enough for any window's cutoff.
__extension__ typedef __int128 Wide;

Wide nanos_of(SystemTime t) {
  return static_cast<Wide>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The earliest last occurrence that passes, in nanoseconds since the epoch; nothing when the
// window is too large to mean anything (then every entry passes).
std::optional<Wide> cutoff_of(std::optional<std::int64_t> since_minutes, SystemTime now) {
  if (!since_minutes) return std::nullopt;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(*since_minutes, std::int64_t{60}, &seconds)) return std::nullopt;
  if (seconds > kLongestWindowSeconds || seconds < -kLongestWindowSeconds) return std::nullopt;
  // A 5-minute window subtracts 300 * 10^9 ns. The product can pass 64 bits for windows allowed
  // above, so it is widened before multiplying. A negative window puts the cutoff after now.
  const Wide cutoff = nanos_of(now) - static_cast<Wide>(seconds) * 1'000'000'000;
  if (cutoff < static_cast<Wide>(kEarliestSeconds) * 1'000'000'000 ||
      cutoff > static_cast<Wide>(kLatestSeconds) * 1'000'000'000 + 999'999'999) {
    return std::nullopt;
  }
  return cutoff;
}

}  // namespace

std::string_view severity_name(ErrorSeverity severity) {
  return severity == ErrorSeverity::Error ? "error" : "warning";
}

std::string rfc3339_utc(SystemTime time) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  auto seconds = nanos / 1'000'000'000;
  auto fraction = nanos % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing a
  // second mends it: -1 ns becomes second -1 with fraction 999999999, printed as
  // 23:59:59.999999999 on 1969-12-31.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::chrono::sys_seconds whole{std::chrono::seconds(seconds)};
  // Floor, not a truncating cast, so that times before 1970 fall on the right day and the time of
  // day stays non-negative.
  const auto day = std::chrono::floor<std::chrono::days>(whole);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{whole - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction != 0) {
    // The shortest of the three widths that loses nothing: 120000000 gives ".120", 1500000 gives
    // ".001500".
    if (fraction % 1'000'000 == 0) {
      text += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      text += fmt::format(".{:06}", fraction / 1'000);
    } else {
      text += fmt::format(".{:09}", fraction);
    }
  }
  return text + "+00:00";
}

Json to_json(const ErrorEntry& entry) {
  return Json{{"severity", severity_name(entry.severity)},
              {"message", entry.message},
              {"count", entry.count},
              {"firstSeen", rfc3339_utc(entry.first_seen)},
              {"lastSeen", rfc3339_utc(entry.last_seen)},
              {"location", entry.location},
              {"detail", entry.detail}};
}

// Each kind of clue is sought through the whole detail before the next kind is tried, so a frame
// header on the last line still beats a path in the headline.
std::string location_of(std::string_view headline, const std::vector<std::string>& detail) {
  for (const auto& line : detail) {
    if (auto found = first_group(line, frame_header_pattern())) return std::string(*found);
  }
  if (auto found = first_group(headline, path_pattern());
      found && found->find("://") == std::string_view::npos)
    return std::string(*found);
  for (const auto& line : detail) {
    if (auto found = first_group(line, file_line_pattern())) return std::string(*found);
  }
  for (const auto& line : detail) {
    auto found = first_group(line, stack_frame_pattern());
    // Frames in dependencies and in Node itself, such as "node:internal/modules/run_main:81:12",
    // are passed over in favour of a later frame.
    if (found && found->find("node_modules/") == std::string_view::npos && !found->starts_with("node:"))
      return std::string(*found);
  }
  return {};
}

bool ErrorGrouper::continues(std::string_view text) const {
  return announces_ || is_blank(text) || starts_with_space(text) || starts_with_box(text);
}

std::optional<ErrorReport> ErrorGrouper::feed(std::string_view line) {
  std::string text = strip_ansi(line);
  std::optional<ErrorReport> ended;
  if (open_) {
    if (continues(text)) {
      // A blank line while the announced line is awaited is dropped and the wait goes on:
      // "Error:", "", "  no such module" give the message "Error: no such module".
      if (announces_ && !is_blank(text)) {
        announces_ = false;
        message_ += ' ';
        message_ += trimmed(text);
      } else if (!announces_) {
        // Kept up to a limit; the rest of a long stack says nothing the first frames do not.
        if (detail_.size() < kDetailLines && detail_bytes_ + text.size() <= kDetailBytes) {
          // The extra byte is the newline flush puts between lines, so the limit applies to the
          // joined text. The size must be read before the line is moved away.
          detail_bytes_ += text.size() + 1;
          detail_.push_back(std::move(text));
        } else {
          detail_cut_ = true;
        }
      }
      return std::nullopt;
    }
    // Must come before the line is classified: flush clears the members that a new headline is
    // about to fill.
    ended = flush();
  }
  if (auto severity = classify_line(text)) {
    open_ = true;
    severity_ = *severity;
    message_ = std::string(trimmed(text));
    announces_ = message_.ends_with(':');
  }
  return ended;
}

std::optional<ErrorReport> ErrorGrouper::flush() {
  if (!open_) return std::nullopt;
  while (!detail_.empty() && is_blank(detail_.back())) detail_.pop_back();
  auto first = detail_.begin();
  while (first != detail_.end() && is_blank(*first)) ++first;
  detail_.erase(detail_.begin(), first);
  // The location is read from the headline, so this has to precede the move of message_ below.
  ErrorReport report{severity_, {}, location_of(message_, detail_), {}};
  report.message = std::move(message_);
  for (const auto& line : detail_) {
    if (!report.detail.empty()) report.detail += '\n';
    report.detail += line;
  }
  if (detail_cut_) report.detail += "\n...";
  // Full reset for the next block. The severity can stay, as the next headline overwrites it.
  open_ = announces_ = detail_cut_ = false;
  message_.clear();
  detail_.clear();
  detail_bytes_ = 0;
  return report;
}

std::string strip_ansi(std::string_view text) {
  std::string out(text);
  if (out.find('\x1b') != std::string::npos) remove_all(out, ansi_pattern());
  return out;
}

std::optional<ErrorSeverity> classify_line(std::string_view line) {
  const std::string text = strip_ansi(line);
  // Errors are tried first, so a line that matches both lists, such as "warning: fatal exit", is
  // an Error.
  if (any_matches(error_patterns(), text)) return ErrorSeverity::Error;
  if (any_matches(warning_patterns(), text)) return ErrorSeverity::Warning;
  return std::nullopt;
}

std::string normalize_message(std::string_view message) {
  std::string key = strip_ansi(message);
  for (const auto& p : normalize_patterns()) remove_all(key, *p);
  return key;
}

std::string shorten_message(std::string_view message) {
  if (message.size() <= kMessageLimit) return std::string(message);
  // Leaves room for the dots. If byte 197 is inside a character that starts at 196, the cut moves
  // to 196 and the result has 199 bytes.
  std::size_t cut = kMessageLimit - 3;
  // Back to the start of the character that byte `cut` lies in (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "...";
}

ErrorBuffer::ErrorBuffer(std::size_t max_entries) : max_entries_(max_entries) {}

void ErrorBuffer::push_at(const ErrorReport& report, SystemTime when) {
  std::string shortened = shorten_message(report.message);
  // The key is made from the shortened text because stored messages are already shortened;
  // otherwise a long message would not match its own repeat.
  std::string key = normalize_message(shortened);
  if (!entries_.empty()) {
    ErrorEntry& last = entries_.back();
    // Only the newest entry is compared, so A, B, A makes three entries. "12:00:01 build error"
    // followed by "12:00:09 build error" makes one with count 2, keeping the first text and
    // detail.
    if (last.severity == report.severity && last.location == report.location &&
        normalize_message(last.message) == key) {
      ++last.count;
      last.last_seen = when;
      return;
    }
  }
  while (!entries_.empty() && entries_.size() >= max_entries_) entries_.pop_front();
  entries_.push_back(
      ErrorEntry{std::move(shortened), when, when, 1, report.severity, report.location, report.detail});
}

std::vector<const ErrorEntry*> ErrorBuffer::query_at(std::optional<ErrorSeverity> severity,
                                                     std::optional<std::int64_t> since_minutes,
                                                     SystemTime now) const {
  const auto cutoff = cutoff_of(since_minutes, now);
  std::vector<const ErrorEntry*> kept;
  for (const auto& entry : entries_) {
    if (severity && entry.severity != *severity) continue;
    // Judged by last occurrence, so an old error that still repeats stays in. An entry exactly at
    // the cutoff passes.
    if (cutoff && nanos_of(entry.last_seen) < *cutoff) continue;
    kept.push_back(&entry);
  }
  return kept;
}

std::string ErrorBuffer::summary_at(std::optional<std::int64_t> since_minutes, SystemTime now) const {
  // Unlike query_at, no window here means the default one, not all entries.
  const std::int64_t window = since_minutes.value_or(kDefaultSummaryMinutes);
  std::size_t errors = 0, warnings = 0;
  // Counts entries, not occurrences: an error folded 40 times adds one.
  for (const ErrorEntry* entry : query_at(std::nullopt, window, now)) {
    (entry->severity == ErrorSeverity::Error ? errors : warnings) += 1;
  }
  return fmt::format("{} errors, {} warnings in last {} min", errors, warnings, window);
}

}  // namespace velquist::processes

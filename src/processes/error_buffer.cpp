#include "processes/error_buffer.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <limits>

#include "processes/text_patterns.h"

namespace velquist::processes {

namespace {

const RE2& ansi_pattern() {
  static const ConstPattern p("\\x1b\\[[0-9;]*m");
  return *p;
}

// Tried in order; the first that matches decides. Linear time on any line (RE2).
const std::array<ConstPattern, 6>& error_patterns() {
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

const std::array<ConstPattern, 2>& normalize_patterns() {
  static const std::array<ConstPattern, 2> p{
      ConstPattern(VQ_RE_DIGIT "{2}:" VQ_RE_DIGIT "{2}:" VQ_RE_DIGIT "{2}(?:\\." VQ_RE_DIGIT "+)?"),
      ConstPattern("0x[0-9a-fA-F]+"),
  };
  return p;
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
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::chrono::sys_seconds whole{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(whole);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{whole - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction != 0) {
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
              {"lastSeen", rfc3339_utc(entry.last_seen)}};
}

std::string strip_ansi(std::string_view text) {
  std::string out(text);
  if (out.find('\x1b') != std::string::npos) remove_all(out, ansi_pattern());
  return out;
}

std::optional<ErrorSeverity> classify_line(std::string_view line) {
  const std::string text = strip_ansi(line);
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
  std::size_t cut = kMessageLimit - 3;
  // Back to the start of the character that byte `cut` lies in (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "...";
}

ErrorBuffer::ErrorBuffer(std::size_t max_entries) : max_entries_(max_entries) {}

void ErrorBuffer::push_at(ErrorSeverity severity, std::string_view message, SystemTime when) {
  std::string shortened = shorten_message(message);
  std::string key = normalize_message(shortened);
  if (!entries_.empty()) {
    ErrorEntry& last = entries_.back();
    if (last.severity == severity && normalize_message(last.message) == key) {
      ++last.count;
      last.last_seen = when;
      return;
    }
  }
  while (!entries_.empty() && entries_.size() >= max_entries_) entries_.pop_front();
  entries_.push_back(ErrorEntry{std::move(shortened), when, when, 1, severity});
}

std::vector<const ErrorEntry*> ErrorBuffer::query_at(std::optional<ErrorSeverity> severity,
                                                     std::optional<std::int64_t> since_minutes,
                                                     SystemTime now) const {
  const auto cutoff = cutoff_of(since_minutes, now);
  std::vector<const ErrorEntry*> kept;
  for (const auto& entry : entries_) {
    if (severity && entry.severity != *severity) continue;
    if (cutoff && nanos_of(entry.last_seen) < *cutoff) continue;
    kept.push_back(&entry);
  }
  return kept;
}

std::string ErrorBuffer::summary_at(std::optional<std::int64_t> since_minutes, SystemTime now) const {
  const std::int64_t window = since_minutes.value_or(kDefaultSummaryMinutes);
  std::size_t errors = 0, warnings = 0;
  for (const ErrorEntry* entry : query_at(std::nullopt, window, now)) {
    (entry->severity == ErrorSeverity::Error ? errors : warnings) += 1;
  }
  return fmt::format("{} errors, {} warnings in last {} min", errors, warnings, window);
}

}  // namespace velquist::processes

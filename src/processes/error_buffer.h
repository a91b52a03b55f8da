#pragma once
// The errors and warnings a dev server printed: classification of output lines, the key under
// which repetitions fold into one entry, and a small per-server buffer of entries.
// A buffer takes no lock of its own: its owner's table lock guards it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace velquist::processes {

enum class ErrorSeverity : std::uint8_t { Error, Warning };

std::string_view severity_name(ErrorSeverity severity);  // "error" or "warning"

using SystemTime = std::chrono::system_clock::time_point;

struct ErrorEntry {
  std::string message;  // at most kMessageLimit bytes, as first seen
  SystemTime first_seen;
  SystemTime last_seen;
  std::uint32_t count = 1;
  ErrorSeverity severity = ErrorSeverity::Error;
  std::string location;  // "src/main.tsx:9:4" where the error points, or empty
  std::string detail;    // the code frame and stack printed under it, as first seen
};

// "error", "warning"; message; count; firstSeen and lastSeen as RFC 3339 UTC times; location
// and detail.
Json to_json(const ErrorEntry& entry);

// RFC 3339 in UTC ending in +00:00, the fraction in 3, 6 or 9 digits (none when zero).
std::string rfc3339_utc(SystemTime time);

inline constexpr std::size_t kMessageLimit = 200;
inline constexpr std::size_t kDetailLines = 40;
inline constexpr std::size_t kDetailBytes = 4096;
inline constexpr std::size_t kDefaultBufferEntries = 50;
inline constexpr std::int64_t kDefaultSummaryMinutes = 5;

// The text with every terminal colour/style sequence (ESC [ digits-and-semicolons m) removed.
std::string strip_ansi(std::string_view text);
// Error when an error pattern matches the colourless text, else Warning when a warning pattern
// does, else nothing. Linear in the line's length.
std::optional<ErrorSeverity> classify_line(std::string_view line);
// The message without colours, times of day and hexadecimal numbers; nothing else changes.
std::string normalize_message(std::string_view message);
// At most kMessageLimit bytes: a longer text keeps its first 197 bytes (never splitting a
// character) and gets "...".
std::string shorten_message(std::string_view message);

// One error as a server printed it: the headline, where it points, and what came under it.
struct ErrorReport {
  ErrorSeverity severity = ErrorSeverity::Error;
  std::string message;   // colourless; a headline ending in ':' is joined by the line it announces
  std::string location;  // see location_of
  std::string detail;    // colourless, at most kDetailLines lines and kDetailBytes bytes
};

// Where a printed error points: a code frame's "╭─[ src/a.ts:9:4 ]", a path:line:col in the
// headline, a "File: …" line, else the first stack frame outside node_modules. Empty when none.
std::string location_of(std::string_view headline, const std::vector<std::string>& detail);

// Gathers the lines a server prints for one error (a stack trace, a code frame) under the line
// that classified as an error or warning, so the buffer gets one entry per error, not per line.
// A block goes on while lines are indented, blank, drawn with box characters, or announced by a
// headline ending in ':'; any other line ends it. Feed every line; flush when the output pauses.
class ErrorGrouper {
 public:
  // The block this line ended, if any; the line itself may open the next one.
  std::optional<ErrorReport> feed(std::string_view line);
  // The open block, if any, ended now.
  std::optional<ErrorReport> flush();

 private:
  bool continues(std::string_view text) const;

  bool open_ = false;
  bool announces_ = false;  // the headline ends in ':' and its next line is still to come
  ErrorSeverity severity_ = ErrorSeverity::Error;
  std::string message_;
  std::vector<std::string> detail_;
  std::size_t detail_bytes_ = 0;
  bool detail_cut_ = false;
};

class ErrorBuffer {
 public:
  explicit ErrorBuffer(std::size_t max_entries = kDefaultBufferEntries);

  // Folds the message into the last entry when severity and key match, else appends (evicting
  // the oldest when full).
  void push(ErrorSeverity severity, std::string_view message) { push_at(severity, message, now()); }
  void push_at(ErrorSeverity severity, std::string_view message, SystemTime when) {
    push_at(ErrorReport{severity, std::string(message), {}, {}}, when);
  }
  // The same with where it points and its trace; the location is part of the key, the trace not.
  void push(const ErrorReport& report) { push_at(report, now()); }
  void push_at(const ErrorReport& report, SystemTime when);

  // Entries of the severity (any when none) last seen within the window, oldest first. The
  // pointers live as long as the buffer is untouched.
  std::vector<const ErrorEntry*> query(std::optional<ErrorSeverity> severity,
                                       std::optional<std::int64_t> since_minutes) const {
    return query_at(severity, since_minutes, now());
  }
  std::vector<const ErrorEntry*> query_at(std::optional<ErrorSeverity> severity,
                                          std::optional<std::int64_t> since_minutes, SystemTime now) const;

  // "{} errors, {} warnings in last {} min" over the window (5 minutes when none).
  std::string summary(std::optional<std::int64_t> since_minutes) const {
    return summary_at(since_minutes, now());
  }
  std::string summary_at(std::optional<std::int64_t> since_minutes, SystemTime now) const;

  std::size_t size() const { return entries_.size(); }
  std::size_t max_entries() const { return max_entries_; }

 private:
  static SystemTime now() { return std::chrono::system_clock::now(); }

  std::deque<ErrorEntry> entries_;
  std::size_t max_entries_;
};

}  // namespace velquist::processes

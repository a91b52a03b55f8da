/*
 * Turns `git log` output into CommitInfo records, and a record into JSON. read_commit_lines hands
 * each line to parse_log_line, which cuts it at the separators and passes pieces to split_words,
 * parse_rfc3339 and split_refs. A line short of fields is dropped, while a date that does not
 * parse only costs the commit its timestamp. The date parser walks its text with one position,
 * which digits and expect move on success alone, so its checks must stay in the order of the text.
 */
#include "git/commit_record.h"

#include <array>

#include "git/runner.h"

namespace velquist::git {

namespace {

// Must stay the byte that %x1f in kLogFormat puts between the fields.
constexpr char kSeparator = '\x1f';

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Trailing blanks leave start at the end of the text; the test keeps them from adding an empty
    // word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> split_refs(std::string_view text) {
  std::vector<std::string> refs;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma, substr takes the whole rest, so the last name is stored before the loop
    // ends. An empty field gives no refs.
    auto piece = trimmed(text.substr(0, comma));
    if (!piece.empty()) refs.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return refs;
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[std::size_t(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day falls at its end: January and February
  // belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0000 has y -1, which must give era -1 and
  // yoe 399, since yoe is unsigned.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

}  // namespace

Json to_json(const CommitInfo& commit) {
  Json out = Json::object();
  out["hash"] = commit.hash;
  out["message"] = commit.message;
  out["author"] = commit.author;
  out["timestamp"] = commit.timestamp;
  out["parents"] = commit.parents;
  out["refs"] = commit.refs;
  return out;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  const char sep = text[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  // The month is tested before days_in_month uses it as a table index. Second 60 passes as a leap
  // second and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    const auto start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto off_hour = digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ':')) return std::nullopt;
    const auto off_minute = digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset = (*off_hour * 60 + *off_minute) * 60;
    if (zone == '-') offset = -offset;
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const auto days = days_from_civil(*year, unsigned(*month), unsigned(*day));
  // Local time minus its offset from UTC: 1970-01-01T02:00:00+02:00 is 7200 - 7200 = 0.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<CommitInfo> parse_log_line(std::string_view line) {
  std::array<std::string_view, 6> fields;
  // Five cuts give six fields, in the order kLogFormat prints them, which is not the order of
  // CommitInfo.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto cut = line.find(kSeparator);
    if (cut == std::string_view::npos) return std::nullopt;
    fields[i] = line.substr(0, cut);
    line.remove_prefix(cut + 1);
  }
  fields[5] = line;  // any further separator stays in the last field
  CommitInfo commit;
  commit.hash = fields[0];
  commit.parents = split_words(fields[1]);
  commit.message = fields[2];
  commit.author = fields[3];
  commit.timestamp = parse_rfc3339(fields[4]).value_or(0);
  commit.refs = split_refs(fields[5]);
  return commit;
}

std::vector<CommitInfo> read_commit_lines(std::string_view text) {
  std::vector<CommitInfo> commits;
  for (auto line : lines_of(text)) {
    if (auto commit = parse_log_line(line)) commits.push_back(std::move(*commit));
  }
  return commits;
}

}  // namespace velquist::git

#pragma once
// One commit as the history commands answer it, read from `git log` with kLogFormat. Fields are
// separated by the unit separator (0x1f), which git never prints inside a subject or a name, so a
// "|" in either cannot shift the later fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace velquist::git {

struct CommitInfo {
  std::string hash;
  std::string message;  // subject line only
  std::string author;
  std::int64_t timestamp = 0;  // author date, Unix seconds (UTC); 0 when unreadable
  std::vector<std::string> parents;
  std::vector<std::string> refs;
};

Json to_json(const CommitInfo& commit);

// hash, parents, subject, author name, author date (strict ISO 8601), ref names.
inline constexpr std::string_view kLogFormat = "--format=%H%x1f%P%x1f%s%x1f%aN%x1f%aI%x1f%D";

// One line of kLogFormat output; nothing when it has fewer than six fields.
std::optional<CommitInfo> parse_log_line(std::string_view line);
// Every line of a whole log output that parses, in output order.
std::vector<CommitInfo> read_commit_lines(std::string_view text);

// An RFC 3339 date-time as Unix seconds (fraction dropped); nothing when it does not read as one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace velquist::git

#pragma once
// "Search in files": case-insensitive lines of the project's text files, in walk order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "runtime/app_handle.h"

namespace velquist::workspace {

struct SearchHit {
  std::string file;
  std::uint32_t line = 0;
  std::string text;

  bool operator==(const SearchHit&) const = default;
};

Json to_json(const SearchHit& hit);

inline constexpr std::uint64_t kDefaultMaxResults = 200;
inline constexpr std::uint64_t kMaxSearchedFileBytes = 1'000'000;
inline constexpr std::size_t kMaxHitTextBytes = 300;

// The walk runs on the calling thread; the files are read and searched in parallel on the
// app's task pool, the calling thread taking part, and the hits keep the walk's order.
Result<std::vector<SearchHit>> search_in_files(const std::string& path, const std::string& query,
                                               std::optional<std::uint64_t> max_results,
                                               runtime::AppHandle app);

// A file's hits; at most `cap`. Exposed for tests.
void search_text(std::string_view text, std::string_view lowered_query, const std::string& rel,
                 std::size_t cap, std::vector<SearchHit>& out);
bool is_skipped_extension(std::string_view file_name);

}  // namespace velquist::workspace

#pragma once
// opencode's database as the real TUI left it (tests/fixtures/captures/opencode-tui-session.sql),
// rebuilt with the conversation's folder moved to a test's worktree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "platform/files.h"

namespace velquist::agents::testing {

inline constexpr const char* kCapturedOpencodeSession = "ses_d7edb8be5ffe51jOlAk5OLo3WI";
inline constexpr const char* kCapturedOpencodeFolder = "/tmp/oc/repo";

inline db::Connection open_opencode_db(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  auto db = db::Connection::open(file);  // WAL, as opencode keeps it
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// Adds the captured rows (tables made when missing) with `worktree` as their folder; without
// `rows`, only the tables.
inline void load_opencode_capture(db::Connection& db, const std::string& worktree, bool rows = true) {
  auto sql = platform::read_file(std::filesystem::path(VELQUIST_FIXTURES_DIR) / "captures" /
                                 "opencode-tui-session.sql");
  ASSERT_TRUE(sql) << sql.error().message;
  std::string text;
  for (std::size_t at = 0; at < sql->size();) {
    const auto end = std::min(sql->find('\n', at), sql->size());
    const std::string line = sql->substr(at, end - at);
    if (rows || !line.starts_with("INSERT INTO")) text += line + "\n";
    at = end + 1;
  }
  for (std::size_t at; (at = text.find(kCapturedOpencodeFolder)) != std::string::npos;)
    text.replace(at, std::string(kCapturedOpencodeFolder).size(), worktree);
  for (std::size_t at; (at = text.find("CREATE TABLE `")) != std::string::npos;)
    text.replace(at, 14, "CREATE TABLE IF NOT EXISTS `");
  auto done = db.exec(text);
  ASSERT_TRUE(done) << done.error().message;
}

// A conversation row of opencode's own shape: `directory` is where it ran.
inline void add_opencode_session(db::Connection& db, const std::string& id, const std::string& directory) {
  auto done = db.exec(
      "INSERT INTO session (id, project_id, slug, directory, title, version, time_created, "
      "time_updated) VALUES ('" +
      id + "', 'global', 'slug', '" + directory + "', 'title', '1.19.5', 1, 1)");
  ASSERT_TRUE(done) << done.error().message;
}

}  // namespace velquist::agents::testing

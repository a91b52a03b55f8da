/*
 * Pairs a fixed list of versions and descriptions with SQL files embedded in the program, and
 * turns them into the migrations the database layer takes. The pairing is checked while compiling,
 * so build_migrations can look up each file without a failure path.
 */
#include "app/migrations.h"

#include <array>
#include <string_view>

#include "generated/migration_files.h"

namespace velquist::app {

namespace {

// The views point at string literals, which live as long as the program, so the table can be
// constexpr.
struct Entry {
  std::int64_t version;
  std::string_view description;  // stored in every database as it stands here
  std::string_view file;         // in src/app/migrations/
};

// Adding a migration means a new last line, its embedded file and a larger array size. A size
// raised without a line leaves a zeroed entry, whose version 0 fails the check below.
constexpr std::array<Entry, 21> kEntries = {{
    {1, "initial schema", "001_initial_schema.sql"},
    {2, "credential enhancement", "002_credential_enhancement.sql"},
    {3, "openai oauth, remove cursor", "003_openai_oauth_remove_cursor.sql"},
    {4, "add config_dir for CLI config directories", "004_add_config_dir_for_cli_config_directories.sql"},
    {5, "add remediation_cmd for credential validation",
     "005_add_remediation_cmd_for_credential_validation.sql"},
    {6, "project CLI preferences and credential map", "006_project_cli_preferences_and_credential_map.sql"},
    {7, "workstream messages persistence", "007_workstream_messages_persistence.sql"},
    {8, "add dev server columns to projects", "008_add_dev_server_columns_to_projects.sql"},
    {9, "cursor as own provider", "009_cursor_as_own_provider.sql"},
    {10, "scratch pad messages and project context", "010_scratch_pad_messages_and_project_context.sql"},
    {11, "effort level for projects", "011_effort_level_for_projects.sql"},
    {12, "editor chat messages", "012_editor_chat_messages.sql"},
    {13, "terminal_workstreams", "013_terminal_workstreams.sql"},
    {14, "project group ordering", "014_project_group_ordering.sql"},
    {15, "pty session id for workstream reconnection", "015_pty_session_id_for_workstream_reconnection.sql"},
    {16, "learning mode tables", "016_learning_mode_tables.sql"},
    {17, "add opencode provider", "017_add_opencode_provider.sql"},
    {18, "provider models cache", "018_provider_models_cache.sql"},
    {19, "merge sessions and checkpoint columns", "019_merge_sessions_and_checkpoint_columns.sql"},
    {20, "isolation mode for workstreams", "020_isolation_mode_for_workstreams.sql"},
    {21, "heartbeat column for crash detection", "021_heartbeat_column_for_crash_detection.sql"},
}};

// Every entry has its file, in version order, and every file of the folder has its entry.
constexpr bool files_match_entries() {
  if (std::size(kMigrationFiles) != kEntries.size()) return false;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    // Versions run from 1 without gaps: index 0 must hold 1 and index 20 must hold 21, so a
    // skipped, repeated or swapped number stops the build.
    if (kEntries[i].version != std::int64_t(i + 1)) return false;
    // The name must match an embedded file, so a misspelt one is caught here and not at start-up.
    if (platform::find_embedded(kMigrationFiles, kEntries[i].file) == nullptr) return false;
  }
  return true;
}
static_assert(files_match_entries(), "src/app/migrations/ and the entries above must name the same files");

}  // namespace

// Returns the migrations in table order, which the check above makes ascending by version. Text is
// copied into strings on each call.
std::vector<db::Migration> build_migrations() {
  std::vector<db::Migration> migrations;
  migrations.reserve(kEntries.size());
  for (const auto& entry : kEntries) {
    // Dereferenced below without a null test: the static_assert has already found every entry's
    // file.
    const auto* file = platform::find_embedded(kMigrationFiles, entry.file);
    migrations.push_back({entry.version, std::string(entry.description), std::string(file->bytes)});
  }
  return migrations;
}

}  // namespace velquist::app

#pragma once
// Where claude and codex keep their conversation transcripts (JSON lines in per-user folders),
// and opencode its database of them, and how the conversation id is read from a transcript's
// records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/child_env.h"

namespace velquist::agents {

// Where a CLI keeps its conversations, which the session watcher and learning mode read.
enum class TranscriptStore : std::uint8_t {
  ClaudeProjects,    // <config>/projects/<folder name>/<id>.jsonl
  CodexRollouts,     // <home>/sessions/<yyyy>/<mm>/<dd>/rollout-<time>-<id>.jsonl
  OpencodeDatabase,  // one SQLite database for every conversation
};

// claude: <config>/projects/<project folder name>, the config folder being $CLAUDE_CONFIG_DIR or
// ~/.claude; codex: <$CODEX_HOME or ~/.codex>/sessions/<Y>/<m>/<d> of today's local date;
// opencode: its data folder, which holds the database of all its conversations; none for cursor
// or without a home folder. `env` is the CLI's own environment where it differs
// from ours (its entries win over this process's).
std::optional<std::filesystem::path> transcript_dir(std::optional<TranscriptStore> store,
                                                    const std::string& worktree_path,
                                                    const platform::EnvMap& env = {});
// The same for a CLI by name; none for a name without a row.
std::optional<std::filesystem::path> transcript_dir_for_cli(const std::string& agent_cli,
                                                            const std::string& worktree_path,
                                                            const platform::EnvMap& env = {});

// codex's folder of all days' sessions, for look-ups that do not know the day.
std::optional<std::filesystem::path> codex_sessions_root(const platform::EnvMap& env = {});

// The folder name claude gives a project: every character but an ASCII letter or digit becomes
// "-" (one per UTF-16 unit, as claude counts them); a name past 200 characters is cut there and
// ends in "-" and a hash of the whole path.
std::string claude_project_folder_name(const std::string& path);

// A file whose extension is exactly "jsonl".
bool is_transcript_file(const std::filesystem::path& path);

std::set<std::filesystem::path> snapshot_dir_entries(const std::filesystem::path& dir);

struct SessionRecord {
  std::string id;
  std::optional<std::string> cwd;  // the conversation's working folder, when the record names it
};

// The conversation id of a transcript: claude's is the first record carrying a string
// "sessionId" (or the "session_id" of a system/init record), codex's the first line's
// session_meta record. Nothing when the file has none yet.
std::optional<SessionRecord> read_session_record(const std::filesystem::path& file,
                                                 std::optional<TranscriptStore> store);
std::optional<SessionRecord> read_session_record(const std::filesystem::path& file,
                                                 const std::string& agent_cli);
inline std::optional<std::string> read_session_id(const std::filesystem::path& file,
                                                  const std::string& agent_cli) {
  auto record = read_session_record(file, agent_cli);
  return record ? std::optional<std::string>(std::move(record->id)) : std::nullopt;
}

// Whether two folder texts name the same folder.
bool same_folder(const std::string& a, const std::string& b);

}  // namespace velquist::agents

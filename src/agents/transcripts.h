#pragma once
// Where claude and codex keep their conversation transcripts (JSON lines in per-user folders)
// and how the conversation id is read from a transcript's first record.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace velquist::agents {

// claude: ~/.claude/projects/<percent-encoded worktree>; codex: ~/.codex/sessions/<Y>/<m>/<d>
// of today's local date; none for the other CLIs or without a home folder.
std::optional<std::filesystem::path> transcript_dir_for_cli(const std::string& agent_cli,
                                                            const std::string& worktree_path);

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string encode_worktree_path(const std::string& path);

// A file whose extension is exactly "jsonl".
bool is_transcript_file(const std::filesystem::path& path);

std::set<std::filesystem::path> snapshot_dir_entries(const std::filesystem::path& dir);

struct SessionRecord {
  std::string id;
  std::optional<std::string> cwd;  // the conversation's working folder, when the record names it
};

// The first line's session record of a transcript; nothing when the file has none.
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

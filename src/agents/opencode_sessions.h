#pragma once
// opencode keeps its conversations in one SQLite database (`opencode.db` in its data folder,
// written in WAL mode): a `session` row per conversation with the folder it ran in, and the
// conversation's `part` rows (text, reasoning, tool calls) in order of their ids. Read here
// read-only, a connection per call, so opencode's own writer is never held up for long.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/transcript_reader.h"
#include "platform/child_env.h"
#include "platform/result.h"

namespace velquist::agents {

// <$XDG_DATA_HOME or ~/.local/share>/opencode, as the CLI's environment has it.
std::optional<std::filesystem::path> opencode_data_dir(const platform::EnvMap& env = {});
inline constexpr const char* kOpencodeDatabase = "opencode.db";

struct OpencodeSession {
  std::string id;
  std::string directory;
};

// The conversations the user started (not the sub-agents' children), oldest first. A missing
// database has none.
Result<std::vector<OpencodeSession>> opencode_sessions(const std::filesystem::path& database);

// The ids of the conversations in the database now (none when it is missing or unreadable).
std::set<std::string> opencode_session_ids(const std::filesystem::path& database);

// The newest conversation started in `directory` that is not one of `known`: a run's own,
// when its output ended before it named it (a stop early in its first turn).
std::optional<std::string> new_opencode_session(const std::filesystem::path& database,
                                                const std::string& directory,
                                                const std::set<std::string>& known);

// The tool calls of conversation `session_id` from the part numbered `offset` on (parts in id
// order), and the part number to go on from: a tool still running ends the read there, so it is
// read again once it has finished.
Result<std::pair<std::vector<TranscriptAction>, std::uint64_t>> opencode_actions(
    const std::filesystem::path& database, const std::string& session_id, std::uint64_t offset);

// The action of one `part` row's data, if it is a finished tool call.
std::optional<TranscriptAction> opencode_part_action(const JsonValue& part);

}  // namespace velquist::agents

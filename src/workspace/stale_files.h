#pragma once
// Temporary entries written for agent sessions: hook settings files and attachment folders.
// The scan removes the stale ones; clean_stale_file removes one that the scan could not.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velquist::workspace {

struct StaleFile;

// ~/.velquist/sessions, where the hook files of agent sessions live.
std::optional<std::filesystem::path> sessions_folder();

// An attachment folder touched this recently may belong to a prompt an agent is still reading.
inline constexpr auto kAttachmentGrace = std::chrono::hours(24);

struct StaleCandidates {
  std::vector<std::filesystem::path> files;    // hook files of no live session
  std::vector<std::filesystem::path> folders;  // attachment folders with nothing staged in them
};

// `live_files`: hook files still registered for a running session (nullopt when the registry
// cannot tell, and then no hook file is a candidate); `staged`: attachment files still staged;
// `referenced`: names of attachment folders that a workstream still refers to (nullopt when that
// is unknown, and then no attachment folder is a candidate). All are spared.
StaleCandidates find_stale_candidates(const std::optional<std::vector<std::filesystem::path>>& live_files,
                                      const std::vector<std::string>& staged,
                                      const std::optional<std::set<std::string>>& referenced);

// Removes the candidates; answers how many went and lists those that could not.
std::uint32_t remove_stale(const StaleCandidates& candidates, std::vector<StaleFile>& failed);

// Removes one entry that lies strictly below the sessions folder or the attachment root. The
// entry itself is never followed: a link is removed as a link.
Status clean_stale_file(const std::string& path);

}  // namespace velquist::workspace

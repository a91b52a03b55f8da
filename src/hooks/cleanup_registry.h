#pragma once
// Hook files written for agent sessions, remembered per session until they are deleted.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/guarded.h"

namespace velquist::hooks {

struct HookCleanupEntry {
  std::vector<std::filesystem::path> files;  // deleted at clean-up, in this order
  std::optional<std::string> hooks_file;     // only ever read, never deleted
};

// Deletes the entry's files; a missing path is skipped silently. Never fails as a whole.
void remove_hook_files(const HookCleanupEntry& entry);

class HookCleanupRegistry {
 public:
  void register_session_hooks(const std::string& session_id, HookCleanupEntry entry);
  std::optional<std::string> hooks_file_for(const std::string& session_id);
  void cleanup_hook_files(const std::string& session_id);
  // Takes every entry out and deletes its files while holding the lock. Answers false when the
  // registry is unusable (poisoned) or its lock could not be had within `limit`.
  bool drain_session_hooks(std::chrono::milliseconds limit);
  // Every file still registered for a live session (the stale-file scan spares them).
  std::vector<std::filesystem::path> live_files();

  bool poisoned() const { return table_.poisoned(); }

 private:
  runtime::Guarded<std::map<std::string, HookCleanupEntry>> table_;
};

// The command "cleanup_session_hooks": the session's files go with its entry; an unknown id and
// a file that cannot be deleted are no error.
void cleanup_session_hooks(const std::string& session_id, HookCleanupRegistry& registry);

// The hook listener's marker: present among the managed objects once the listener task ran.
struct HookListener {};

}  // namespace velquist::hooks

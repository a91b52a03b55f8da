/*
 * Keeps a map from session id to that session's hook files and deletes them when the session ends
 * or the registry is drained. Each method checks for a poisoned lock first and then does its work
 * inside a callback on the guarded map. Both clean-up paths take the entry out before deleting, so
 * a failed deletion is logged and not retried.
 */
#include "hooks/cleanup_registry.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/log.h"

namespace velquist::hooks {

void remove_hook_files(const HookCleanupEntry& entry) {
  for (const auto& path : entry.files) {
    std::error_code ec;
    // Follows links, like a metadata query: a dangling or missing path is skipped silently.
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) continue;
    // remove() would delete an empty folder; only files are ours to delete.
    if (std::filesystem::is_directory(path, ec)) {
      platform::log("[hooks] failed to remove {}: {}", path.string(),
                    std::make_error_code(std::errc::is_a_directory).message());
      continue;
    }
    // Given a link, this deletes the link itself and leaves its target.
    if (std::filesystem::remove(path, ec) && !ec) {
      platform::log("[hooks] removed {}", path.string());
    } else {
      platform::log("[hooks] failed to remove {}: {}", path.string(), ec.message());
    }
  }
}

void HookCleanupRegistry::register_session_hooks(const std::string& session_id, HookCleanupEntry entry) {
  if (table_.poisoned()) return;
  // A second registration under the same id replaces the whole entry, so it must list each file
  // that still needs clean-up.
  table_.with([&](auto& table) { table.insert_or_assign(session_id, std::move(entry)); });
}

std::optional<std::string> HookCleanupRegistry::hooks_file_for(const std::string& session_id) {
  if (table_.poisoned()) return std::nullopt;
  return table_.with([&](auto& table) -> std::optional<std::string> {
    auto it = table.find(session_id);
    if (it == table.end()) return std::nullopt;
    // Empty here too when the entry has no hooks file, so callers cannot tell that from an unknown
    // session.
    return it->second.hooks_file;
  });
}

void HookCleanupRegistry::cleanup_hook_files(const std::string& session_id) {
  if (table_.poisoned()) return;
  table_.with([&](auto& table) {
    auto node = table.extract(session_id);
    if (!node.empty()) remove_hook_files(node.mapped());
  });
}

bool HookCleanupRegistry::drain_session_hooks(std::chrono::milliseconds limit) {
  if (table_.poisoned()) return false;
  return table_.with_for(limit, [](auto& table) {
    // A moved-from map has no guaranteed contents, hence the explicit clear.
    auto entries = std::move(table);
    table.clear();
    for (const auto& [id, entry] : entries) remove_hook_files(entry);
  });
}

std::vector<std::filesystem::path> HookCleanupRegistry::live_files() {
  if (table_.poisoned()) return {};
  return table_.with([](auto& table) {
    std::vector<std::filesystem::path> files;
    // hooks_file is left out unless it is also listed in files.
    for (const auto& [id, entry] : table) files.insert(files.end(), entry.files.begin(), entry.files.end());
    return files;
  });
}

void cleanup_session_hooks(const std::string& session_id, HookCleanupRegistry& registry) {
  registry.cleanup_hook_files(session_id);
}

}  // namespace velquist::hooks

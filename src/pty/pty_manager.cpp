/*
 * Maps session ids to shared session pointers. Each method works on the map inside sessions.with
 * and hands pointers or ids out, so a replaced session is released after the table is unlocked.
 */
#include "pty/pty_manager.h"

namespace velquist::pty {

void PtyManager::store(const std::string& id, std::shared_ptr<PtySession> session) {
  // For a new id, table[id] first makes a null entry, so the exchange returns null and nothing is
  // released.
  std::shared_ptr<PtySession> replaced =
      sessions.with([&](auto& table) { return std::exchange(table[id], std::move(session)); });
  if (replaced) replaced->release();
}

std::shared_ptr<PtySession> PtyManager::find(const std::string& id) {
  return sessions.with([&](auto& table) -> std::shared_ptr<PtySession> {
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  });
}

std::shared_ptr<PtySession> PtyManager::take(const std::string& id) {
  return sessions.with([&](auto& table) -> std::shared_ptr<PtySession> {
    // Extracting finds and unlinks in one step, so of two callers racing for an id only one gets
    // the session.
    auto node = table.extract(id);
    return node ? std::move(node.mapped()) : nullptr;
  });
}

std::vector<std::string> PtyManager::ids() {
  return sessions.with([](auto& table) {
    std::vector<std::string> out;
    out.reserve(table.size());
    for (const auto& [id, session] : table) out.push_back(id);
    return out;
  });
}

}  // namespace velquist::pty

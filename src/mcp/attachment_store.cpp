/*
 * Keeps staged attachment lists in a shared table, with each access made inside the guard's
 * callback. Readers get their own copy.
 */
#include "mcp/attachment_store.h"

#include <utility>

namespace velquist::mcp {

Status mcp_stage_attachments(const std::string& workstream_id, std::vector<StoredAttachment> attachments,
                             AttachmentStore& store) {
  // The old list is released after the lock.
  std::vector<StoredAttachment> previous;
  store.table.with([&](auto& table) {
    auto& entry = table[workstream_id];
    // Indexing creates an empty entry for a new id, so first staging and replacing take the same
    // path.
    previous = std::exchange(entry, std::move(attachments));
  });
  return ok();
}

Result<std::vector<StoredAttachment>> mcp_get_attachments(const std::string& workstream_id,
                                                          AttachmentStore& store) {
  return store.table.with([&](auto& table) {
    auto it = table.find(workstream_id);
    return it == table.end() ? std::vector<StoredAttachment>{} : it->second;
  });
}

Status mcp_clear_attachments(const std::string& workstream_id, AttachmentStore& store) {
  // Extracting hands the node out of the callback, so its list is destroyed outside it; an unknown
  // id gives an empty node.
  auto removed = store.table.with([&](auto& table) { return table.extract(workstream_id); });
  return ok();
}

}  // namespace velquist::mcp

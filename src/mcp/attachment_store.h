#pragma once
// Attachments staged per workstream, in memory only.
#include <map>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "runtime/guarded.h"

namespace velquist::mcp {

// Also the element of agent_send_message's attachment list (there named AttachmentPayload).
struct StoredAttachment {
  std::string path;
  std::string mime_type;
  bool is_image = false;

  bool operator==(const StoredAttachment&) const = default;
};

inline Json to_json(const StoredAttachment& a) {
  return Json{{"path", a.path}, {"mimeType", a.mime_type}, {"isImage", a.is_image}};
}

// Keyed by the whole id as received; an id without an entry reads as an empty list.
struct AttachmentStore {
  runtime::Guarded<std::map<std::string, std::vector<StoredAttachment>>> table;
};

// The commands: staging replaces the id's whole list; clearing removes it.
Status mcp_stage_attachments(const std::string& workstream_id, std::vector<StoredAttachment> attachments,
                             AttachmentStore& store);
Result<std::vector<StoredAttachment>> mcp_get_attachments(const std::string& workstream_id,
                                                          AttachmentStore& store);
Status mcp_clear_attachments(const std::string& workstream_id, AttachmentStore& store);

}  // namespace velquist::mcp

#pragma once
// Attachments staged per workstream, in memory only.
#include <map>
#include <string>
#include <vector>

#include "platform/json.h"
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

struct AttachmentStore {
  runtime::Guarded<std::map<std::string, std::vector<StoredAttachment>>> table;
};

}  // namespace velquist::mcp

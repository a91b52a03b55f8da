#pragma once
// A new user turn for a running agent that reads stream-JSON input: one JSON line typed into
// its terminal, with image attachments embedded and other files referenced by path.
#include <string>
#include <vector>

#include "mcp/attachment_store.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::agents {

using AttachmentPayload = mcp::StoredAttachment;

// The line, ending in one "\n".
Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments);

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments, const runtime::AppHandle& app);

}  // namespace velquist::agents

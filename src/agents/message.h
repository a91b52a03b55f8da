#pragma once
// A new user turn for an agent running in a terminal: typed into its screen as the CLI's own
// input, one bracketed paste of the text followed by Enter, with attached files named as "@path"
// references the CLI reads itself.
#include <string>
#include <vector>

#include "mcp/attachment_store.h"
#include "platform/result.h"
#include "pty/pty_manager.h"

namespace velquist::agents {

using AttachmentPayload = mcp::StoredAttachment;

// The bytes of the turn: "\x1b[200~", the references and the prompt, "\x1b[201~", "\r". Image
// attachments must be readable; other files are not opened.
Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments);

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments, pty::PtyManager& ptys);

}  // namespace velquist::agents

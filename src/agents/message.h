#pragma once
// A new user turn for an agent running in a terminal: typed into its screen as the CLI's own
// input, bracketed pastes followed by Enter, with attached files in the form that CLI attaches.
#include <optional>
#include <string>
#include <vector>

#include "mcp/attachment_store.h"
#include "platform/result.h"
#include "pty/pty_manager.h"

namespace velquist::agents {

using AttachmentPayload = mcp::StoredAttachment;

// The bytes of a turn, in two steps: `files` first, then `text` ("\x1b[200~", the text,
// "\x1b[201~", "\r"). claude reads "@path" references itself, so its files are in the text.
// codex and opencode attach an image only when its bare path arrives as a paste of its own
// (`files`, one paste each); other files they name by bare path in the text, for the
// model to read. Image attachments must be readable; other files are not opened.
struct AgentTurn {
  std::vector<std::string> files;
  std::string text;
};
Result<AgentTurn> build_agent_turn(const std::string& agent_cli, const std::string& prompt,
                                   const std::vector<AttachmentPayload>& attachments);

// The whole turn as one text (files, then text); claude's form when `agent_cli` is empty.
Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments,
                                             const std::string& agent_cli = "claude");

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments,
                          const std::optional<std::string>& agent_cli, pty::PtyManager& ptys);

}  // namespace velquist::agents

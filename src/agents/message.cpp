#include "agents/message.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "agents/tool_summary.h"
#include "platform/errno_text.h"
#include "pty/output.h"

namespace velquist::agents {

namespace {

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(platform::errno_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return fail(platform::errno_text(errno));
  return bytes;
}

}  // namespace

Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments) {
  JsonValue blocks = JsonValue::array();
  for (const auto& attachment : attachments) {
    if (attachment.is_image) {
      auto bytes = read_whole(attachment.path);
      if (!bytes) return failf("Failed to read attachment {}: {}", attachment.path, bytes.error().message);
      blocks.push_back(
          {{"source",
            {{"data", pty::base64_encode(*bytes)}, {"media_type", attachment.mime_type}, {"type", "base64"}}},
           {"type", "image"}});
    } else {
      blocks.push_back({{"text", "Attached file: " + attachment.path}, {"type", "text"}});
    }
  }
  if (!prompt.empty()) blocks.push_back({{"text", prompt}, {"type", "text"}});
  JsonValue message = {{"content", std::move(blocks)}, {"type", "user"}};
  try {
    return message.dump() + "\n";
  } catch (const JsonValue::exception& err) {
    return failf("JSON serialization failed: {}", err.what());
  }
}

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments, const runtime::AppHandle& app) {
  VQ_TRY(std::string line, build_agent_user_message(prompt, attachments));
  auto ptys = app.state->state<pty::PtyManager>();
  auto session = ptys->find(pty_session_id);
  if (!session) return failf("PTY session not found: {}", pty_session_id);
  // PtySession::write holds the session's writer lock for the whole line, so no other writer's
  // bytes land inside it.
  return session->write(line);
}

}  // namespace velquist::agents

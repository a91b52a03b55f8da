#include "agents/message.h"

#include <cerrno>
#include <fstream>

#include "platform/errno_text.h"

namespace velquist::agents {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Status check_readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(platform::errno_text(errno));
  char byte = 0;
  in.read(&byte, 1);
  if (in.bad()) return fail(platform::errno_text(errno));
  return ok();
}

// Text inside the paste: no escape or other control byte could end the paste early and act
// as keys; line breaks stay line breaks of the message.
std::string pasteable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "@path", quoted when the path would otherwise end at a blank.
std::string reference(const std::string& path) {
  if (path.find_first_of(" \t\n\"") == std::string::npos) return "@" + path;
  std::string quoted = "@\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments) {
  std::string text;
  for (const auto& attachment : attachments) {
    if (attachment.is_image) {
      if (auto readable = check_readable(attachment.path); !readable) {
        return failf("Failed to read attachment {}: {}", attachment.path, readable.error().message);
      }
    }
    if (!text.empty()) text += ' ';
    text += reference(attachment.path);
  }
  if (!prompt.empty()) {
    if (!text.empty()) text += ' ';
    text += prompt;
  }
  std::string turn(kPasteStart);
  turn += pasteable(text);
  turn += kPasteEnd;
  turn += '\r';
  return turn;
}

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments, pty::PtyManager& ptys) {
  VQ_TRY(std::string turn, build_agent_user_message(prompt, attachments));
  auto session = ptys.find(pty_session_id);
  if (!session) return failf("PTY session not found: {}", pty_session_id);
  // PtySession::write holds the session's writer lock for the whole turn, so no other writer's
  // bytes land inside it.
  return session->write(turn);
}

}  // namespace velquist::agents

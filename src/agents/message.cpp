#include "agents/message.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "agents/cli_table.h"
#include "platform/errno_text.h"

namespace velquist::agents {

namespace {

using namespace std::chrono_literals;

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

std::string paste(std::string_view text) {
  std::string out(kPasteStart);
  out += pasteable(text);
  out += kPasteEnd;
  return out;
}

// `prefix` and the path, quoted when the path would otherwise end at a blank.
std::string reference(std::string_view prefix, const std::string& path) {
  if (path.find_first_of(" \t\n\"") == std::string::npos) return std::string(prefix) + path;
  std::string quoted = std::string(prefix) + "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool pastes_images_by_path(const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  return row && row->images_as_paths;
}

}  // namespace

Result<AgentTurn> build_agent_turn(const std::string& agent_cli, const std::string& prompt,
                                   const std::vector<AttachmentPayload>& attachments) {
  const bool by_path = pastes_images_by_path(agent_cli);
  AgentTurn turn;
  std::string text;
  for (const auto& attachment : attachments) {
    if (attachment.is_image) {
      if (auto readable = check_readable(attachment.path); !readable) {
        return failf("Failed to read attachment {}: {}", attachment.path, readable.error().message);
      }
      if (by_path) {
        // The bare path alone in its paste: anything else with it and it stays text.
        turn.files.push_back(paste(attachment.path));
        continue;
      }
    }
    if (!text.empty()) text += ' ';
    text += reference(by_path ? "" : "@", attachment.path);
  }
  if (!prompt.empty()) {
    if (!text.empty()) text += ' ';
    text += prompt;
  }
  turn.text = paste(text) + '\r';
  return turn;
}

Result<std::string> build_agent_user_message(const std::string& prompt,
                                             const std::vector<AttachmentPayload>& attachments,
                                             const std::string& agent_cli) {
  VQ_TRY(AgentTurn turn, build_agent_turn(agent_cli, prompt, attachments));
  std::string out;
  for (const auto& file : turn.files) out += file;
  return out + turn.text;
}

Status agent_send_message(const std::string& pty_session_id, const std::string& prompt,
                          const std::vector<AttachmentPayload>& attachments,
                          const std::optional<std::string>& agent_cli, pty::PtyManager& ptys) {
  const std::string cli = agent_cli.value_or(std::string(cli_row(AgentCli::Claude).name()));
  VQ_TRY(AgentTurn turn, build_agent_turn(cli, prompt, attachments));
  auto session = ptys.find(pty_session_id);
  if (!session) return failf("PTY session not found: {}", pty_session_id);
  if (const CliRow* row = find_cli_row(cli); row && row->image_paste_answered) {
    // opencode reads a pasted image's file before it adds the image to its prompt, and an
    // Enter that comes first sends the turn without it: each image goes on once the screen
    // has answered its paste (or after a while, should it draw nothing).
    for (const auto& file : turn.files) {
      const std::uint64_t before = session->scrollback().end;
      if (auto written = session->write(file); !written) return written;
      for (auto waited = 0ms; waited < 3000ms && session->scrollback().end == before; waited += 20ms) {
        std::this_thread::sleep_for(20ms);
      }
    }
    return session->write(turn.text);
  }
  // PtySession::write holds the session's writer lock for the whole turn, so no other writer's
  // bytes land inside it.
  std::string whole;
  for (const auto& file : turn.files) whole += file;
  return session->write(whole + turn.text);
}

}  // namespace velquist::agents

#pragma once
// The terminal commands the front end calls. Output and exits reach it as "pty-output" and
// "pty-exit" events, never as answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "pty/pty_manager.h"
#include "runtime/app_handle.h"

namespace velquist::pty {

Result<std::string> pty_spawn(const std::string& workstream_id, const std::string& worktree_path,
                              const runtime::AppHandle& app, PtyManager& ptys);

// A program run in a terminal of its own, such as a CLI's sign-in.
struct PtyCommandRequest {
  std::string session_key;  // the caller's name for it, for the log
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::uint16_t> cols;  // 80 when absent
  std::optional<std::uint16_t> rows;  // 24 when absent
};
Result<std::string> pty_spawn_command(const PtyCommandRequest& request, const runtime::AppHandle& app,
                                      PtyManager& ptys);

Status pty_write(const std::string& session_id, const std::string& data, PtyManager& ptys);
Status pty_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows, PtyManager& ptys);
Status pty_kill(const std::string& session_id, PtyManager& ptys);
Result<std::vector<std::string>> pty_list_sessions(PtyManager& ptys);
// The session's recent output: {"data": Base64 of the kept bytes, "end": the count of bytes the
// terminal printed up to the last kept one}, to be joined with "pty-output" events by their "end".
Result<Json> pty_scrollback(const std::string& session_id, PtyManager& ptys);

}  // namespace velquist::pty

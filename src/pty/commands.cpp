/*
 * Starts terminal sessions and carries out later requests on them by id. A spawn makes a fresh
 * UUID, starts the program and stores the session in the manager under that id; write, resize and
 * scrollback look it up there, while kill takes it out. An unknown id is answered with a failure.
 */
#include "pty/commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/child_env.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "pty/spawn.h"

namespace velquist::pty {

namespace {

Result<std::shared_ptr<PtySession>> session_of(const std::string& id, PtyManager& ptys) {
  auto session = ptys.find(id);
  if (!session) return failf("PTY session not found: {}", id);
  return session;
}

}  // namespace

Result<std::string> pty_spawn(const std::string& workstream_id, const std::string& worktree_path,
                              const runtime::AppHandle& app, PtyManager& ptys) {
  std::string id = platform::uuid_v4();
  const auto env = platform::build_child_env({});
  // The id exists before the program starts because the session's events carry it. A failed start
  // returns here, so nothing is stored.
  VQ_TRY(auto session, spawn_shell_session(worktree_path, env, 80, 24, PtyEventContext::of(app, id)));
  ptys.store(id, std::move(session));
  platform::log("[velquist] PTY spawned: session={} workstream={} cwd={}", id, workstream_id, worktree_path);
  return id;
}

Result<std::string> pty_spawn_command(const PtyCommandRequest& request, const runtime::AppHandle& app,
                                      PtyManager& ptys) {
  // Bound by position: swapping two string fields in the struct would still compile and mix up
  // their values.
  const auto& [session_key, program, args, cwd, cols, rows] = request;
  std::string id = platform::uuid_v4();
  const auto env = platform::build_child_env({});
  // Both contexts carry the same id: one labels the output events, the other the exit event, sent
  // after the output has been pumped.
  VQ_TRY(auto session,
         spawn_command_session(program, args, cwd, env, cols.value_or(80), rows.value_or(24),
                               command_body(PtyEventContext::of(app, id), PtyEventContext::of(app, id))));
  ptys.store(id, std::move(session));
  platform::log("[velquist] PTY command spawned: session={} key={} cmd={} {}", id, session_key, program,
                fmt::join(args, " "));
  return id;
}

Status pty_write(const std::string& session_id, const std::string& data, PtyManager& ptys) {
  VQ_TRY(auto session, session_of(session_id, ptys));
  return session->write(data);
}

Status pty_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows, PtyManager& ptys) {
  VQ_TRY(auto session, session_of(session_id, ptys));
  return session->resize(cols, rows);
}

Status pty_kill(const std::string& session_id, PtyManager& ptys) {
  // Taken out before the release, so later calls with this id find no session.
  auto session = ptys.take(session_id);
  if (!session) return failf("PTY session not found: {}", session_id);
  session->release();
  platform::log("[velquist] PTY killed: session={}", session_id);
  return ok();
}

Result<std::vector<std::string>> pty_list_sessions(PtyManager& ptys) {
  return ptys.ids();
}

Result<Json> pty_scrollback(const std::string& session_id, PtyManager& ptys) {
  VQ_TRY(auto session, session_of(session_id, ptys));
  auto kept = session->scrollback();
  Json answer = Json::object();
  // Base64 because the kept bytes may begin or stop inside a UTF-8 character. If 4096 bytes are
  // kept and end is 5000, the first one sits at offset 904.
  answer["data"] = base64_encode(kept.bytes);
  answer["end"] = kept.end;
  return answer;
}

}  // namespace velquist::pty

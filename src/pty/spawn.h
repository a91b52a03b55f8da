#pragma once
// Starting programs on a fresh pseudo-terminal. The program leads a session of its own with
// the terminal as its controlling terminal; every descriptor we make is close-on-exec, and a
// failure to enter the folder or to start the program reaches the caller as a message, with no
// process or session left behind. The spawners do not touch the session table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_env.h"
#include "platform/result.h"
#include "pty/output.h"
#include "pty/session.h"

namespace velquist::pty {

// The user's login shell with "-l"; its thread runs `shell_reader_thread`.
Result<std::shared_ptr<PtySession>> spawn_shell_session(const std::string& cwd, const platform::EnvMap& env,
                                                        std::uint16_t cols, std::uint16_t rows,
                                                        PtyEventContext context);

// `program` with `args`; a name without a slash is looked up on the PATH of the child's
// environment. Its thread runs `body`, which gets the output reader and the program.
Result<std::shared_ptr<PtySession>> spawn_command_session(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& cwd, const platform::EnvMap& env,
                                                          std::uint16_t cols, std::uint16_t rows,
                                                          ReaderBody body);

}  // namespace velquist::pty

#pragma once
// Calls the page may cancel. A call of a command that runs the user's programs (git hooks, a
// remote) may carry a "cancelKey" of the page's choosing; "cancel_call" with that key ends the
// programs the call is running, and the steps it has not started yet do not start, so the call
// answers soon with its own failure message ("... cancelled while the pre-commit hook was
// running").
#include <memory>
#include <string>

#include "platform/process.h"

namespace velquist::app {

// The token of a call under `key`, kept until close_cancel_key.
std::shared_ptr<platform::CancelToken> open_cancel_key(const std::string& key);
void close_cancel_key(const std::string& key, const std::shared_ptr<platform::CancelToken>& token);

// The command: true when a call under `key` was still running or waiting (it is being ended),
// false when none was (it has answered already).
bool cancel_call(const std::string& cancel_key);

}  // namespace velquist::app

#pragma once
// Checks on the agent arguments that arrive from the page, made before any CLI is started: a
// value must stay the one argument it is meant to be, and an environment entry a plain variable.
#include <string_view>

#include "platform/child_env.h"
#include "platform/result.h"

namespace velquist::app {

// An id or model handed to a CLI as an option's value: refused when it starts with "-" (the CLI
// would parse it as an option) or holds white space or a control character. `what` names it in
// the message ("model", "cliSessionId").
Status check_cli_value(std::string_view what, std::string_view value);

// Environment names from the page: letters, digits and "_", not starting with a digit. The
// message does not repeat the name.
Status check_env_names(const platform::EnvMap& env);

// A prompt goes into one argument, which ends at a NUL: refused rather than cut.
Status check_prompt(std::string_view prompt);

}  // namespace velquist::app

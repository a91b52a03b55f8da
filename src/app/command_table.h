#pragma once
// The command table: one row per command with its mode, its parameters in reading order and
// its body. A body is an ordinary function taking typed arguments and lent objects and
// returning Result<T> (or a plain value); a row names the JSON keys and the lent objects in
// the body's parameter order:
//
//   command<&git::pull_main>("git_pull_main", Mode::Async, arg<Text>("projectPath"))
//   command<&pty::resize>("pty_resize", Mode::Async, arg<Text>("sessionId"), arg<U16>("cols"),
//                         arg<U16>("rows"), lent<pty::PtyManager>())
//
// A body with many arguments takes one record instead, filled from a table of (member, key)
// pairs that the row names: `request<kFields>()` reads each key in the table's order.
#include <span>
#include <string_view>

#include "app/command_binding.h"
#include "app/managed_state.h"

namespace velquist::app {

// The commands, in table order.
std::span<const CommandRow> command_table() noexcept;
// Exact, byte-for-byte lookup; nullptr for an unknown name. Allocates nothing.
const CommandRow* find_command(std::string_view name) noexcept;

// Reads the row's parameters from the call and runs its body. A throwing body is answered
// with a failure: nothing escapes.
Result<Json> run_command(const CommandRow& row, const runtime::AppHandle& app, const CallArgs& args) noexcept;

}  // namespace velquist::app

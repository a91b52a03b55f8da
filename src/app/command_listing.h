#pragma once
// The command table as data, for the front end's contract test and for tools: one record per
// row in table order, {"name", "mode", "args": [{"name", "type"}]}, listing only the JSON
// arguments (lent objects are the back end's business).
#include <span>
#include <string_view>

#include "app/command_table.h"
#include "platform/json.h"

namespace velquist::app {

// "text", "bool", "u16", "u32", "u64", "text[]", "map" or "attachments"; "?" after an optional one.
// Empty for a lent object.
std::string_view param_type_name(const Param& param);

Json command_listing(std::span<const CommandRow> rows);
inline Json command_listing() {
  return command_listing(command_table());
}

}  // namespace velquist::app

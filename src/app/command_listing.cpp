/*
 * Turns command rows into JSON for readers outside the dispatcher, flattening requests through
 * CommandRow::arguments() and naming each argument's kind by an array lookup.
 */
#include "app/command_listing.h"

namespace velquist::app {

static_assert(std::size_t(ParamKind::Attachments) == 8, "one name per JSON kind, in ParamKind order");

std::string_view param_type_name(const Param& param) {
  struct Names {
    std::string_view plain, optional;
  };
  // Indexed by ParamKind, so the order must match the enum: U32 is 3 and gives "u32", or "u32?"
  // when optional.
  static constexpr Names kNames[] = {
      {"text", "text?"},     {"bool", "bool?"}, {"u16", "u16?"},
      {"u32", "u32?"},       {"u64", "u64?"},   {"i64", "i64?"},
      {"text[]", "text[]?"}, {"map", "map?"},   {"attachments", "attachments?"},
  };
  // Handle and the kinds after it lie past the end of kNames.
  if (!param.is_json()) return {};
  const auto& names = kNames[static_cast<std::size_t>(param.kind)];
  return param.optional ? names.optional : names.plain;
}

Json command_listing(std::span<const CommandRow> rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    Json args = Json::array();
    for (const auto& param : row.arguments()) {
      args.push_back({{"name", param.key}, {"type", param_type_name(param)}});
    }
    list.push_back({{"name", row.name}, {"mode", row.mode == Mode::Sync ? "sync" : "async"}, {"args", args}});
  }
  return list;
}

}  // namespace velquist::app

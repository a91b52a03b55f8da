#pragma once
// Writes a JSON value's compact text (what `dump()` writes) into a string the caller owns, sized
// once before it is filled. `dump()` grows its output a character run at a time, so an answer
// that carries a whole file is copied again at every doubling and touches fresh pages each time;
// this writer copies each string's plain runs in one piece.
#include <string>

#include "platform/json.h"

namespace velquist::platform {

enum class InvalidUtf8 {
  Fail,     // answer false and leave `out` as it was
  Replace,  // write U+FFFD in place of each bad sequence, as dump() does with `replace`
};

/** Appends the compact text of `value` to `out`; false only under InvalidUtf8::Fail. */
bool append_json(std::string& out, const Json& value, InvalidUtf8 invalid = InvalidUtf8::Fail);

}  // namespace velquist::platform

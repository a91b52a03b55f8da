#pragma once
// Reading an attachment record from JSON: {"path", "mimeType", "isImage"} in any order (other
// keys ignored, each of the three exactly once), or the array of those three values.
#include <string>

#include "mcp/attachment_store.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::mcp {

// How a value of the wrong type is reported is the command layer's wording; the record's own
// rules (fields, duplicates, array form) are here.
struct ValueReaders {
  Result<std::string> (*text)(const Json&);
  Result<bool> (*boolean)(const Json&);
  std::string (*describe)(const Json&);  // an unexpected value, e.g. "map" or "integer `5`"
};

// Fails with "missing field `{}`", "duplicate field `{}`", the readers' type errors, or the
// array form's length errors.
Result<StoredAttachment> read_attachment_record(const Json& value, const ValueReaders& readers);

}  // namespace velquist::mcp

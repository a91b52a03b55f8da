#include "mcp/attachment_record.h"

#include <array>
#include <string_view>

namespace velquist::mcp {

namespace {

constexpr std::string_view kRecord = "struct StoredAttachment";

Result<StoredAttachment> read_positional(const Json& value, const ValueReaders& read) {
  // Like a tuple: a short array stops at the first missing value, a long one is refused once the
  // three values are read.
  StoredAttachment out;
  const std::size_t n = value.size();
  auto too_short = [&](std::size_t have) {
    return failf("invalid length {}, expected {} with 3 elements", have, kRecord);
  };
  if (n < 1) return too_short(0);
  VQ_TRY(out.path, read.text(value[0]));
  if (n < 2) return too_short(1);
  VQ_TRY(out.mime_type, read.text(value[1]));
  if (n < 3) return too_short(2);
  VQ_TRY(out.is_image, read.boolean(value[2]));
  if (n > 3) return failf("invalid length {}, expected fewer elements in array", n);
  return out;
}

}  // namespace

Result<StoredAttachment> read_attachment_record(const Json& value, const ValueReaders& read) {
  if (value.is_array()) return read_positional(value, read);
  if (!value.is_object()) return failf("invalid type: {}, expected {}", read.describe(value), kRecord);
  StoredAttachment out;
  constexpr std::array<std::string_view, 3> kFields = {"path", "mimeType", "isImage"};
  std::array<bool, 3> seen{};
  // Walks the members as stored, so a reader that keeps repeated keys has them refused here.
  for (const auto& member : value.get_ref<const Json::object_t&>()) {
    const auto& key = member.first;
    std::size_t field = 0;
    while (field < kFields.size() && kFields[field] != key) ++field;
    if (field == kFields.size()) continue;
    if (seen[field]) return failf("duplicate field `{}`", key);
    seen[field] = true;
    if (field == 0) {
      VQ_TRY(out.path, read.text(member.second));
    } else if (field == 1) {
      VQ_TRY(out.mime_type, read.text(member.second));
    } else {
      VQ_TRY(out.is_image, read.boolean(member.second));
    }
  }
  for (std::size_t field = 0; field < kFields.size(); ++field) {
    if (!seen[field]) return failf("missing field `{}`", kFields[field]);
  }
  return out;
}

}  // namespace velquist::mcp

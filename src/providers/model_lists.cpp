/*
 * Reads providers' model-list JSON into plain entries, and holds the rules that select ids and
 * make them readable. Each reader first requires a valid document with an object at the top, then
 * walks one array and leaves at the first item that does not fit. The filters and text helpers
 * stand apart from the readers and keep no state: a reader returns what the document lists, and
 * its caller applies the filter it needs.
 */
#include "providers/model_lists.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <initializer_list>

#include "platform/json.h"
#include "platform/strict_json.h"

namespace velquist::providers {

using platform::optional_string;
using platform::required_string;

namespace {

Result<Json> read_document(std::string_view text) {
  VQ_TRY(Json doc, platform::parse_strict_json(text));
  VQ_CHECK(platform::expect_object(doc, "an object"));
  return doc;
}

// A missing "data" is an error, while an empty array is a valid empty list. With
// `with_display_name` off that field is not looked at, so its value cannot make the document fail.
Result<std::vector<ModelEntry>> read_data_list(std::string_view body, bool with_display_name) {
  VQ_TRY(Json doc, read_document(body));
  VQ_TRY(const Json* data, platform::required_array(doc, "data"));
  std::vector<ModelEntry> entries;
  entries.reserve(data->size());
  for (const Json& item : *data) {
    VQ_CHECK(platform::expect_object(item, "a model object"));
    ModelEntry entry;
    VQ_TRY(entry.id, required_string(item, "id"));
    if (with_display_name) {
      VQ_TRY(entry.display_name, optional_string(item, "display_name"));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool starts_with_any(std::string_view id, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (id.starts_with(prefix)) return true;
  }
  return false;
}

// The full upper-case mapping of a piece's first code point (so "ß" becomes "SS").
std::string upper_first(std::string_view piece) {
  std::int32_t i = 0;
  UChar32 c = 0;
  // Moves `i` past the first code point, which makes it the offset of the rest of the piece.
  // Malformed UTF-8 gives a negative `c`, and the piece is then returned unchanged.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(piece.data()), i, std::int32_t(piece.size()), c);
  if (c < 0) return std::string(piece);
  // One code point takes at most two UTF-16 units, so the unchecked append fits.
  UChar source[2];
  std::int32_t source_len = 0;
  U16_APPEND_UNSAFE(source, source_len, c);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t upper_len = u_strToUpper(upper, 8, source, source_len, "", &status);
  // A mapping too long for the buffer counts as a failure here. One that fills it exactly only
  // lacks its terminator, which ICU reports as a warning, and the loop below goes by `upper_len`
  // anyway.
  if (U_FAILURE(status)) return std::string(piece);
  char bytes[32];
  std::int32_t written = 0;
  // The append does not check for room: 8 UTF-16 units become at most 24 bytes of UTF-8, which fit
  // in 32.
  for (std::int32_t k = 0; k < upper_len;) {
    UChar32 cp = 0;
    U16_NEXT(upper, k, upper_len, cp);
    U8_APPEND_UNSAFE(bytes, written, cp);
  }
  std::string out(bytes, std::size_t(written));
  out.append(piece.substr(std::size_t(i)));
  return out;
}

}  // namespace

Result<std::vector<ModelEntry>> read_openai_models(std::string_view body) {
  return read_data_list(body, false);
}
Result<std::vector<ModelEntry>> read_anthropic_models(std::string_view body) {
  return read_data_list(body, true);
}
Result<std::vector<ModelEntry>> read_openrouter_models(std::string_view body) {
  return read_data_list(body, false);
}

Result<std::vector<std::string>> read_google_models(std::string_view body) {
  VQ_TRY(Json doc, read_document(body));
  VQ_TRY(const Json* models, platform::optional_array(doc, "models"));
  std::vector<std::string> names;
  // Without "models" the answer is a successful empty list, not an error.
  if (models == nullptr) return names;
  for (const Json& item : *models) {
    VQ_CHECK(platform::expect_object(item, "a model object"));
    VQ_TRY(auto name, required_string(item, "name"));
    names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<BedrockModelSummary>> read_bedrock_models(std::string_view output, bool read_names) {
  VQ_TRY(Json doc, read_document(output));
  VQ_TRY(const Json* summaries, platform::optional_array(doc, "modelSummaries"));
  std::vector<BedrockModelSummary> list;
  if (summaries == nullptr) return list;
  for (const Json& item : *summaries) {
    VQ_CHECK(platform::expect_object(item, "a model summary"));
    BedrockModelSummary summary;
    VQ_TRY(summary.model_id, required_string(item, "modelId"));
    if (read_names) {
      VQ_TRY(summary.model_name, optional_string(item, "modelName"));
    }
    VQ_TRY(const Json* lifecycle, platform::optional_object(item, "modelLifecycle"));
    if (lifecycle != nullptr) {
      summary.has_lifecycle = true;
      VQ_TRY(summary.lifecycle_status, optional_string(*lifecycle, "status"));
    }
    list.push_back(std::move(summary));
  }
  return list;
}

bool is_openai_chat_model(std::string_view id) {
  // These are prefixes, so "gpt-4" also admits "gpt-4o-mini" and "o1" admits "o1-mini". Case
  // matters.
  return starts_with_any(id, {"gpt-4", "gpt-3.5", "o1", "o3", "o4", "chatgpt", "codex"});
}

bool is_openrouter_listed_model(std::string_view id) {
  return starts_with_any(
      id, {"openai/", "anthropic/", "google/", "meta-llama/", "mistralai/", "deepseek/", "cohere/"});
}

bool keep_bedrock_model(const BedrockModelSummary& summary) {
  return !(summary.has_lifecycle && summary.lifecycle_status && *summary.lifecycle_status != "ACTIVE");
}

std::string google_model_id(std::string_view name) {
  constexpr std::string_view kPrefix = "models/";
  std::string out;
  while (true) {
    const auto at = name.find(kPrefix);
    out.append(name.substr(0, at));
    if (at == std::string_view::npos) break;
    // The search goes on behind the removed prefix and does not look again at text already copied:
    // "momodels/dels/x" gives "models/x".
    name.remove_prefix(at + kPrefix.size());
  }
  return out;
}

std::string prettify_model_id(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto cut = id.find_first_of("-_", start);
    const std::string_view piece = id.substr(start, cut == std::string_view::npos ? cut : cut - start);
    // `start` is 0 only for the first piece. Each separator becomes one space even when the piece
    // beside it is empty, so "a--b" gives "A  B" with two spaces.
    if (start != 0) out += ' ';
    // U8_NEXT reads a byte before it checks the length, so an empty piece must not get there.
    if (!piece.empty()) out += upper_first(piece);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

}  // namespace velquist::providers

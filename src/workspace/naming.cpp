/*
 * Turns a prompt into a slug by asking a messages API over HTTP, with a random name standing in
 * whenever a step fails. The key and the endpoint are checked before a request is built; the reply
 * then goes through answer_text, which digs out the text, and clean_slug, which filters it.
 * Nothing is kept between calls: both environment variables are read afresh.
 */
#include "workspace/naming.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdlib>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/text_case.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::workspace {

namespace {

constexpr const char* kModel = "claude-haiku-4-5-20251001";
constexpr const char* kSystemPrompt =
    "Output ONLY a 2-3 word slug for a git branch name. Lowercase, hyphens only, no special chars. No "
    "explanation.";

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

// The endpoint, or nothing when the configured base would send the key in the clear to
// another machine.
std::optional<std::string> messages_url() {
  std::string base = kDefaultAnthropicBaseUrl;
  if (const char* configured = std::getenv("VELQUIST_ANTHROPIC_BASE_URL"); configured && *configured)
    base = configured;
  while (base.ends_with('/')) base.pop_back();
  if (!base.starts_with("https://")) {
    if (!base.starts_with("http://")) return std::nullopt;
    std::string_view authority = std::string_view(base).substr(7);
    authority = authority.substr(0, authority.find('/'));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    if (host.starts_with('[')) {
      // An IPv6 host has colons of its own, so it ends at "]". Without a "]", npos + 1 wraps to 0
      // and the empty host is refused.
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (!is_loopback_host(host)) return std::nullopt;
  }
  return base + "/v1/messages";
}

// Nothing when the body is not a JSON object, an empty string when the object has no text where
// expected. The caller ends at the fallback name either way.
std::optional<std::string> answer_text(const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto content = parsed.find("content");
  if (content == parsed.end() || !content->is_array() || content->empty()) return std::string();
  const auto& first = (*content)[0];
  if (!first.is_object()) return std::string();
  const auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return std::string();
  return text->get<std::string>();
}

}  // namespace

std::string fallback_name() {
  return "task-" + platform::uuid_v4().substr(0, 8);
}

std::string clean_slug(std::string_view answer) {
  const std::string lowered = platform::lower_case(platform::trim(answer));
  std::string slug;
  slug.reserve(lowered.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(lowered.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point and makes c negative for malformed bytes, which are then
    // dropped. The bytes from start to i are copied unchanged.
    U8_NEXT(lowered.data(), i, length, c);
    if (c == ' ' || c == '-') {
      // "Fix: Login Bug!" becomes "fix-login-bug". Runs are not merged: two spaces inside give two
      // hyphens.
      if (!slug.empty()) slug += '-';
    } else if (c >= 0 && is_alphanumeric(c)) {
      slug.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return slug;
}

std::string generate_workstream_name(const std::string& prompt) {
  return generate_workstream_name_within(prompt, NamingLimits{});
}

std::string generate_workstream_name_within(const std::string& prompt, const NamingLimits& limits) {
  // Without a key the API can only refuse: the prompt is not sent anywhere.
  const char* key = std::getenv("ANTHROPIC_API_KEY");
  if (!key || !*key || !platform::is_valid_utf8(key)) return fallback_name();
  const auto url = messages_url();
  if (!url) return fallback_name();

  Json body;
  body["model"] = kModel;
  body["max_tokens"] = 20;
  body["system"] = kSystemPrompt;
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", prompt}}});

  platform::HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.headers = {
      {"x-api-key", key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  // The replace handler swaps malformed UTF-8 in the prompt for U+FFFD; the default handler would
  // throw.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.header_timeout = limits.headers;
  request.timeout = limits.overall;
  auto response = platform::http_perform(request);
  if (!response || response->status < 200 || response->status > 299) return fallback_name();
  auto text = answer_text(response->body);
  if (!text) return fallback_name();
  auto slug = clean_slug(*text);
  return slug.empty() ? fallback_name() : slug;
}

}  // namespace velquist::workspace

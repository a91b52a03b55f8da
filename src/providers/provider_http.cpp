/*
 * Builds the model-list request for one of four providers from its configured base address and the
 * caller's key, then hands it to the HTTP client. Sending goes through the same builder, so a
 * refused key returns as a failure before the client is reached. The timeout, size cap and
 * loopback rule are set ahead of the switch, which adds just the address and headers.
 */
#include "providers/provider_http.h"

#include "platform/url_encoding.h"

namespace velquist::providers {

namespace {

constexpr std::size_t kMaxModelList = 32 * 1024 * 1024;

// Bytes are compared unsigned, so UTF-8 bytes from 0x80 up pass; as signed chars they would be
// negative and count as below 0x20. Empty text passes too.
bool has_control_bytes(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

Result<platform::HttpRequest> model_list_request(ListProvider provider, std::string_view api_key,
                                                 const ProviderConfig& config) {
  // A CR or LF inside the key would end its header line and start another.
  if (has_control_bytes(api_key)) return fail("the API key contains line breaks or other control characters");
  platform::HttpRequest request;
  request.timeout = config.http_timeout;
  request.max_body_bytes = kMaxModelList;
  request.plain_http_loopback_only = true;
  const std::string key(api_key);
  switch (provider) {
    case ListProvider::OpenAi:
      request.url = config.openai_base + "/v1/models";
      request.headers = {{"Authorization", "Bearer " + key}};
      break;
    case ListProvider::Anthropic:
      request.url = config.anthropic_base + "/v1/models";
      request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
      break;
    case ListProvider::OpenRouter:
      request.url = config.openrouter_base + "/api/v1/models";
      request.headers = {{"Authorization", "Bearer " + key}};
      break;
    case ListProvider::Google:
      // Unencoded, a key such as "a&b" would end the parameter at "a"; encoded it travels as
      // "a%26b".
      request.url = config.google_base + "/v1/models?key=" + platform::percent_encode(key);
      break;
  }
  return request;
}

Result<platform::HttpResponse> fetch_model_list(ListProvider provider, std::string_view api_key,
                                                const ProviderConfig& config) {
  VQ_TRY(auto request, model_list_request(provider, api_key, config));
  return platform::http_perform(request);
}

}  // namespace velquist::providers

#pragma once
// The model-list requests of the four providers, as one place builds them: each key goes
// only into its own header (or, for Google, percent-encoded into the query), a key with
// control characters is refused before anything is sent, redirects are never followed, and
// no failure text carries the key or the address.
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/result.h"
#include "providers/config.h"

namespace velquist::providers {

enum class ListProvider { OpenAi, Anthropic, OpenRouter, Google };

// Fails (without sending) when the key cannot be carried safely.
Result<platform::HttpRequest> model_list_request(ListProvider provider, std::string_view api_key,
                                                 const ProviderConfig& config);

// Sends it. A transport failure's text never holds the key.
Result<platform::HttpResponse> fetch_model_list(ListProvider provider, std::string_view api_key,
                                                const ProviderConfig& config);

bool success_status(long status);

}  // namespace velquist::providers

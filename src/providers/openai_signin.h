#pragma once
// Signing in to OpenAI in the browser: OAuth 2.0 authorization code with PKCE (S256) on a
// loopback redirect, the code redeemed at the token endpoint, and the ID token exchanged for
// an API key. Nothing is stored here; the answer goes to the credential store.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "providers/config.h"

namespace velquist::providers {

struct OAuthResult {
  bool success = false;
  std::optional<std::string> email;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> error;
};

Json to_json(const OAuthResult& result);  // {success, email, accessToken, refreshToken, expiresAt, error}

// "{authorize}?response_type=code&client_id=..&redirect_uri=..&scope=..&code_challenge=..
// &code_challenge_method=S256&state=..".
std::string build_authorize_url(const ProviderConfig& config, const std::string& redirect_uri,
                                const std::string& challenge, const std::string& state);

// Shows the address in the browser: the configured program, else the desktop's opener.
Status open_in_browser(const ProviderConfig& config, const std::string& url);

OAuthResult start_openai_oauth_with(const ProviderConfig& config);
OAuthResult start_openai_oauth();

}  // namespace velquist::providers

#pragma once
// The OpenAI sign-in's secrets and token-endpoint requests: PKCE (S256) and state, the code
// and refresh grants, and the exchange of an ID token for an API key. Used by the sign-in and
// by the token refresh.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/url_encoding.h"
#include "providers/config.h"

namespace velquist::providers {

inline constexpr std::string_view kSignInNotConfigured = "OpenAI sign-in is not configured";

struct PkcePair {
  std::string verifier;   // 43 characters of base64url from 32 random bytes
  std::string challenge;  // base64url of SHA-256 of the verifier
};
PkcePair generate_pkce_pair();
std::string generate_oauth_state();
std::string pkce_challenge_of(std::string_view verifier);

struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;
};
struct TokenExchangeResponse {
  std::optional<std::string> access_token;
  std::optional<std::int64_t> expires_in;
};
Result<TokenResponse> parse_token_response(std::string_view body);
Result<TokenExchangeResponse> parse_token_exchange_response(std::string_view body);

// One form POST to the token endpoint.
Result<platform::HttpResponse> post_token_form(const ProviderConfig& config,
                                               const platform::FormFields& fields);

// The API key for an ID token; nothing when the exchange fails in any way.
std::optional<TokenExchangeResponse> exchange_for_api_key(const ProviderConfig& config,
                                                          const std::string& id_token);

// The credential's token and lifetime from a token response: the exchanged API key when the
// exchange yields one, else the response's own access token.
struct ChosenToken {
  std::optional<std::string> token;
  std::optional<std::int64_t> lifetime_s;
};
ChosenToken choose_token(const ProviderConfig& config, const TokenResponse& tokens);

// Unix milliseconds `lifetime_s` from now.
std::optional<std::int64_t> expiry_from_now(std::optional<std::int64_t> lifetime_s);

// The text of a refused request's body for a message: shortened, and with every secret we sent
// (as sent or form-encoded) blanked out, since some servers echo the request back.
std::string error_body_text(const std::string& body, std::initializer_list<std::string_view> sent_secrets);

struct RefreshResult {
  bool success = false;
  std::optional<std::string> access_token;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> error;
  // The new refresh token when the server rotated it; the old one is then no longer valid.
  std::optional<std::string> refresh_token;
};
Json to_json(const RefreshResult& result);  // {success, accessToken, expiresAt, error, refreshToken}

RefreshResult refresh_openai_token_with(const std::string& refresh_token, const ProviderConfig& config);
RefreshResult refresh_openai_token(const std::string& refresh_token);

}  // namespace velquist::providers

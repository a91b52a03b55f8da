/*
 * Creates the one-time secrets of a sign-in and handles the token endpoint for both sign-in and
 * refresh. A token response is parsed, then choose_token may send a second request that trades its
 * ID token for an API key, and the lifetime that belongs to the chosen token becomes an absolute
 * expiry. If that second request fails, the OAuth token is used instead. A failed refresh request
 * ends as a message in the result, with the sent secrets removed from any quoted response body.
 */
#include "providers/oauth_tokens.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/strict_json.h"
#include "platform/utf8.h"
#include "providers/base64url.h"

namespace velquist::providers {

namespace {

constexpr std::size_t kMaxTokenBody = 1024 * 1024;
constexpr std::size_t kMaxBodyInMessage = 2000;

std::string random_base64url(std::size_t bytes) {
  // sodium_init may be called again and again: it answers 1 when the library is already set up,
  // and only a negative value is a failure.
  if (sodium_init() < 0) std::abort();  // no random source: nothing safe to do
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string text = base64url_encode(raw);
  // Wipes the raw bytes with a call the compiler may not drop, as it could a plain memset before
  // the string dies. The encoded text lives on with the caller.
  sodium_memzero(raw.data(), raw.size());
  return text;
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// server repeats it on the text it receives as code_verifier.
std::string pkce_challenge_of(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkcePair generate_pkce_pair() {
  PkcePair pair;
  pair.verifier = random_base64url(32);
  pair.challenge = pkce_challenge_of(pair.verifier);
  return pair;
}

std::string generate_oauth_state() {
  return random_base64url(32);
}

// Every field may be absent, so "{}" parses successfully into an empty response. Whether a usable
// token came is for the caller to check.
Result<TokenResponse> parse_token_response(std::string_view body) {
  VQ_TRY(Json doc, platform::parse_strict_json(body));
  VQ_CHECK(platform::expect_object(doc, "an object"));
  TokenResponse tokens;
  VQ_TRY(tokens.access_token, platform::optional_string(doc, "access_token"));
  VQ_TRY(tokens.refresh_token, platform::optional_string(doc, "refresh_token"));
  VQ_TRY(tokens.id_token, platform::optional_string(doc, "id_token"));
  VQ_TRY(tokens.expires_in, platform::optional_integer(doc, "expires_in"));
  return tokens;
}

Result<TokenExchangeResponse> parse_token_exchange_response(std::string_view body) {
  VQ_TRY(Json doc, platform::parse_strict_json(body));
  VQ_CHECK(platform::expect_object(doc, "an object"));
  TokenExchangeResponse exchanged;
  VQ_TRY(exchanged.access_token, platform::optional_string(doc, "access_token"));
  VQ_TRY(exchanged.expires_in, platform::optional_integer(doc, "expires_in"));
  return exchanged;
}

// Success here means only that a response arrived. Callers test the status for 200 to 299
// themselves before they parse the body.
Result<platform::HttpResponse> post_token_form(const ProviderConfig& config,
                                               const platform::FormFields& fields) {
  return platform::http_perform({
      .method = "POST",
      .url = config.openai_token_url,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
      .body = platform::form_urlencode(fields),
      .timeout = config.token_timeout,
      .max_body_bytes = kMaxTokenBody,
      .plain_http_loopback_only = true,
  });
}

std::optional<TokenExchangeResponse> exchange_for_api_key(const ProviderConfig& config,
                                                          const std::string& id_token) {
  auto response =
      post_token_form(config, {
                                  {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                                  {"client_id", config.openai_client_id},
                                  {"requested_token", "openai-api-key"},
                                  {"subject_token", id_token},
                                  {"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"},
                              });
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto exchanged = parse_token_exchange_response(response->body);
  if (!exchanged) return std::nullopt;
  // This can still hold no access_token, since the parser accepts an answer without one; the
  // caller has to check it.
  return *exchanged;
}

ChosenToken choose_token(const ProviderConfig& config, const TokenResponse& tokens) {
  if (tokens.id_token) {
    // An exchange answer without a key must not cost the sign-in its good OAuth token.
    if (auto exchanged = exchange_for_api_key(config, *tokens.id_token);
        exchanged && exchanged->access_token) {
      // Token and lifetime come from the same answer. A key sent without expires_in thus gets no
      // expiry, rather than that of the OAuth token it replaces.
      return {exchanged->access_token, exchanged->expires_in};
    }
  }
  return {tokens.access_token, tokens.expires_in};
}

std::optional<std::int64_t> expiry_from_now(std::optional<std::int64_t> lifetime_s) {
  if (!lifetime_s) return std::nullopt;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A lifetime a server can send but no clock can reach saturates instead of wrapping negative.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A negative lifetime counts as 0, which makes the token expire now.
  const std::int64_t lifetime = std::max<std::int64_t>(*lifetime_s, 0);
  // Dividing the remaining range avoids an overflow in the test itself, and a lifetime that passes
  // can be multiplied and added without one. A lifetime of 3600 gives now + 3600000.
  if (lifetime > (kMax - now) / 1000) return kMax;
  return now + lifetime * 1000;
}

// Secrets are removed before the text is shortened. In the other order, a secret lying across the
// limit would lose its end, no longer match, and leave its first part in the message.
std::string error_body_text(const std::string& body, std::initializer_list<std::string_view> sent_secrets) {
  std::string text = platform::utf8_lossy(body);
  auto blank_out = [&text](std::string_view secret) {
    // An empty string is found at every position, so the loop below would insert text without end.
    if (secret.empty()) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
    }
  };
  for (auto secret : sent_secrets) {
    blank_out(secret);
    // The secret is encoded as a form value and substr(1) drops the "=" in front of it, so "a/b"
    // is also searched for as "a%2Fb".
    blank_out(platform::form_urlencode({{"", std::string(secret)}}).substr(1));
  }
  if (text.size() > kMaxBodyInMessage) {
    // The limit counts bytes and can fall inside a character; the second utf8_lossy pass repairs
    // the broken end.
    text = platform::utf8_lossy(std::string_view(text).substr(0, kMaxBodyInMessage)) + "…";
  }
  return text;
}

Json to_json(const RefreshResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["accessToken"] = nullable(result.access_token);
  out["expiresAt"] = result.expires_at ? Json(*result.expires_at) : Json(nullptr);
  out["error"] = nullable(result.error);
  out["refreshToken"] = nullable(result.refresh_token);
  return out;
}

// An unset refresh_token in the result means that the caller keeps the one it has: the field is
// filled only when the server sent a different one.
RefreshResult refresh_openai_token_with(const std::string& refresh_token, const ProviderConfig& config) {
  RefreshResult result;
  // Without a client id the refresh stops before anything is sent.
  if (config.openai_client_id.empty()) {
    result.error = std::string(kSignInNotConfigured);
    return result;
  }
  auto response = post_token_form(config, {
                                              {"grant_type", "refresh_token"},
                                              {"client_id", config.openai_client_id},
                                              {"refresh_token", refresh_token},
                                              {"scope", "openid profile email"},
                                          });
  if (!response) {
    result.error = "Refresh request failed: " + response.error().message;
    return result;
  }
  if (response->status < 200 || response->status > 299) {
    result.error = fmt::format("Refresh failed ({}): {}", platform::http_status_line(response->status),
                               error_body_text(response->body, {refresh_token}));
    return result;
  }
  auto tokens = parse_token_response(response->body);
  if (!tokens) {
    result.error = "Failed to parse refresh response: " + tokens.error().message;
    return result;
  }
  // A rotated refresh token replaces the stored one (the old one stops working), so it goes back.
  if (tokens->refresh_token && *tokens->refresh_token != refresh_token)
    result.refresh_token = tokens->refresh_token;
  // Sends another request when the response holds an ID token, so a refresh can take two round
  // trips.
  const ChosenToken chosen = choose_token(config, *tokens);
  result.success = chosen.token.has_value();
  result.access_token = chosen.token;
  result.expires_at = expiry_from_now(chosen.lifetime_s);
  return result;
}

RefreshResult refresh_openai_token(const std::string& refresh_token) {
  return refresh_openai_token_with(refresh_token, provider_config_from_env());
}

}  // namespace velquist::providers

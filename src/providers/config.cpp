/*
 * Builds the provider configuration by laying VELQUIST_* environment variables over the defaults
 * in ProviderConfig. An unset or empty variable, or a malformed port, leaves the default in place.
 */
#include "providers/config.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace velquist::providers {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Trailing slashes are dropped, so "host:9000//" is stored as "host:9000", the same form as the
// defaults; a lone "/" stays.
void override_url(std::string& target, const char* name) {
  if (auto value = env_text(name)) {
    while (value->size() > 1 && value->back() == '/') value->pop_back();
    target = *value;
  }
}

}  // namespace

ProviderConfig provider_config_from_env() {
  ProviderConfig config;
  override_url(config.openai_base, "VELQUIST_OPENAI_BASE_URL");
  override_url(config.anthropic_base, "VELQUIST_ANTHROPIC_BASE_URL");
  override_url(config.openrouter_base, "VELQUIST_OPENROUTER_BASE_URL");
  override_url(config.google_base, "VELQUIST_GOOGLE_BASE_URL");
  override_url(config.openai_authorize_url, "VELQUIST_OPENAI_AUTHORIZE_URL");
  override_url(config.openai_token_url, "VELQUIST_OPENAI_TOKEN_URL");
  override_url(config.cursor_install_url, "VELQUIST_CURSOR_INSTALL_URL");
  if (auto id = env_text("VELQUIST_OPENAI_CLIENT_ID")) config.openai_client_id = *id;
  if (auto port = env_text("VELQUIST_OAUTH_CALLBACK_PORT")) {
    unsigned value = 0;
    const auto* end = port->data() + port->size();
    auto [ptr, ec] = std::from_chars(port->data(), end, value);
    // The whole text must be a number that fits a port: "80x" stops before the end and "70000" is
    // too large, so both keep 1455, while "0" is accepted.
    if (ec == std::errc() && ptr == end && value <= 65535) config.callback_port = std::uint16_t(value);
  }
  config.browser = env_text("VELQUIST_BROWSER");
  return config;
}

}  // namespace velquist::providers

#pragma once
// Where the providers' services live and how long we wait for them. One configuration with
// built-in defaults; each address can be moved by an environment variable (tests point them
// at local fakes). Plain http is refused by the HTTP client unless the host is this machine.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velquist::providers {

struct ProviderConfig {
  std::string openai_base = "https://api.openai.com";
  std::string anthropic_base = "https://api.anthropic.com";
  std::string openrouter_base = "https://openrouter.ai";
  std::string google_base = "https://generativelanguage.googleapis.com";

  std::string openai_authorize_url = "https://auth.openai.com/oauth/authorize";
  std::string openai_token_url = "https://auth.openai.com/oauth/token";
  std::string openai_client_id;        // no built-in value: the sign-in is off until one is set
  std::uint16_t callback_port = 1455;  // 0: any free port (tests)
  std::optional<std::string> browser;  // a program run with the URL, instead of the desktop opener

  std::string cursor_install_url = "https://cursor.com/install";
  std::string cursor_site = "https://cursor.com/cli";

  std::chrono::milliseconds http_timeout{10'000};      // model lists and key checks
  std::chrono::milliseconds token_timeout{30'000};     // each token-endpoint request
  std::chrono::milliseconds signin_wait{300'000};      // the browser's redirect
  std::chrono::milliseconds callback_read{10'000};     // one callback request's headers
  std::chrono::milliseconds probe_timeout{5'000};      // one CLI version probe
  std::chrono::milliseconds aws_sts_timeout{5'000};    // aws sts get-caller-identity
  std::chrono::milliseconds aws_list_timeout{15'000};  // aws bedrock list-foundation-models
  std::chrono::milliseconds install_timeout{std::chrono::minutes(15)};
  std::chrono::milliseconds download_timeout{60'000};  // the Cursor install script
};

// The defaults with the VELQUIST_* overrides of the current environment applied.
ProviderConfig provider_config_from_env();

}  // namespace velquist::providers

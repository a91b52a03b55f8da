/*
 * Runs the whole browser sign-in in one blocking call. It creates the secrets, starts a local
 * listener, sends the browser to the authorize address, waits for the redirect and trades the code
 * it brings for tokens. The listener has to run before the address is built, because the redirect
 * address contains its port. Each failing step ends the attempt with a result that holds only an
 * error text.
 */
#include "providers/openai_signin.h"

#include <thread>

#include "platform/process.h"
#include "platform/url_encoding.h"
#include "platform/utf8.h"
#include "providers/base64url.h"
#include "providers/callback_listener.h"
#include "providers/oauth_tokens.h"

namespace velquist::providers {

namespace {

// offline_access is the standard scope that asks for a refresh token, which later renewals depend
// on.
constexpr const char* kScope = "openid profile email offline_access";

OAuthResult failed(std::string message) {
  OAuthResult result;
  result.error = std::move(message);
  return result;
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const OAuthResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["email"] = nullable(result.email);
  out["accessToken"] = nullable(result.access_token);
  out["refreshToken"] = nullable(result.refresh_token);
  out["expiresAt"] = result.expires_at ? Json(*result.expires_at) : Json(nullptr);
  out["error"] = nullable(result.error);
  return out;
}

// The client id, redirect address and scope can hold reserved characters, such as the spaces in
// the scope, so they are encoded. The challenge and state go in as they are and must already be
// URL-safe, which the base64url text from the generators is.
std::string build_authorize_url(const ProviderConfig& config, const std::string& redirect_uri,
                                const std::string& challenge, const std::string& state) {
  return fmt::format(
      "{}?response_type=code&client_id={}&redirect_uri={}&scope={}&code_challenge={}&code_challenge_method="
      "S256"
      "&state={}",
      config.openai_authorize_url, platform::percent_encode(config.openai_client_id),
      platform::percent_encode(redirect_uri), platform::percent_encode(kScope), challenge, state);
}

Status open_in_browser(const ProviderConfig& config, const std::string& url) {
  if (config.browser) {
    // A browser may run for as long as the user keeps it open: started on its own and reaped
    // in the background, never waited for here.
    auto pid = platform::spawn_process({.program = *config.browser, .args = {url}, .new_session = true});
    // For a configured browser, success means only that it was started. If it cannot be started
    // the sign-in fails, and the openers below are not tried.
    if (!pid) return fail(pid.error().message);
    // Detached: it holds only the pid; a browser still open at exit is left to `_Exit`.
    std::thread([pid = *pid] { (void)platform::wait_process(pid); }).detach();
    return ok();
  }
  // "--" keeps the address from being read as an option.
  for (const auto& [program, args] :
       {std::pair<std::string, std::vector<std::string>>{"gio", {"open", "--", url}},
        std::pair<std::string, std::vector<std::string>>{"xdg-open", {url}}}) {
    auto ran = platform::run_process({.program = program, .args = args, .timeout = std::chrono::seconds(20)});
    if (!ran) continue;  // not installed: the next opener
    if (ran->success()) return ok();
    // An opener that ran but failed ends the search, so xdg-open gets its turn only when gio could
    // not be run. Its own error output is preferred as the message, with the exit code as the
    // fallback.
    return fail(ran->err.empty() ? fmt::format("{} exited with code {}", program, ran->exit_code)
                                 : std::string(platform::trim_line_end(ran->err)));
  }
  return fail("no program to open a browser with (gio or xdg-open) was found");
}

OAuthResult start_openai_oauth_with(const ProviderConfig& config) {
  // Checked first, so that an unconfigured sign-in opens neither a port nor a browser.
  if (config.openai_client_id.empty()) return failed(std::string(kSignInNotConfigured));
  const PkcePair pkce = generate_pkce_pair();
  // The same value goes to the listener and into the authorize address, which ties the redirect to
  // this attempt.
  const std::string state = generate_oauth_state();

  auto listener = CallbackListener::start(state, config.callback_port, {.read_limit = config.callback_read});
  if (!listener) return failed("Failed to start callback server: " + listener.error().message);
  // Built once and used twice: OAuth requires the token request to repeat exactly the redirect
  // address of the authorize request.
  const std::string redirect_uri =
      fmt::format("http://localhost:{}{}", (*listener)->port(), CallbackListener::kPath);

  if (auto opened = open_in_browser(config, build_authorize_url(config, redirect_uri, pkce.challenge, state));
      !opened) {
    (*listener)->stop();
    return failed("Failed to open browser: " + opened.error().message);
  }
  auto outcome = (*listener)->wait(config.signin_wait);
  (*listener)->stop();
  // Releases the listener before the token requests, so it is not held while they run.
  listener->reset();
  if (!outcome) return failed("OAuth timed out or was cancelled");
  // An empty outcome means that no redirect came in time, while an outcome with an error is a
  // redirect that failed. Past this line the code is dereferenced without a check, so an outcome
  // without an error must carry one.
  if (outcome->error) return failed(*outcome->error);

  // The verifier is sent for the first time here. The authorize address held only its hash, and
  // the server compares the two before it gives out tokens.
  auto response = post_token_form(config, {
                                              {"grant_type", "authorization_code"},
                                              {"code", *outcome->code},
                                              {"redirect_uri", redirect_uri},
                                              {"client_id", config.openai_client_id},
                                              {"code_verifier", pkce.verifier},
                                          });
  if (!response) return failed("Token exchange request failed: " + response.error().message);
  if (response->status < 200 || response->status > 299) {
    // The code and the verifier are the secrets of this request, so both are passed for removal
    // from the quoted body.
    return failed(fmt::format("Token exchange failed ({}): {}", platform::http_status_line(response->status),
                              error_body_text(response->body, {*outcome->code, pkce.verifier})));
  }
  auto tokens = parse_token_response(response->body);
  if (!tokens) return failed("Failed to parse token response: " + tokens.error().message);

  OAuthResult result;
  // The address is read from the ID token whichever token is chosen below, and stays unset when
  // the response has none.
  if (tokens->id_token) result.email = email_from_id_token(*tokens->id_token);
  const ChosenToken chosen = choose_token(config, *tokens);
  result.success = chosen.token.has_value();
  result.access_token = chosen.token;
  // Comes from the first response even when an API key was chosen, since the exchange answer has
  // no refresh token.
  result.refresh_token = tokens->refresh_token;
  result.expires_at = expiry_from_now(chosen.lifetime_s);
  // The email and refresh token may be filled in even here, so callers must go by `success`.
  if (!result.success) result.error = "No access token received";
  return result;
}

OAuthResult start_openai_oauth() {
  return start_openai_oauth_with(provider_config_from_env());
}

}  // namespace velquist::providers

#pragma once
// Helpers for the provider tests: fake programs on a temporary PATH, ID tokens, raw HTTP
// requests to a local port, and a fake OpenAI sign-in service.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/local_http.h"

namespace velquist::providers::testing {

// Writes an executable /bin/sh script.
void write_program(const std::filesystem::path& path, const std::string& body);

// "header.payload.signature" with the payload's JSON as unpadded base64url.
std::string id_token_with(const std::string& payload_json);

// Sends `request` as it stands to 127.0.0.1:`port` and answers all that comes back.
std::string raw_request(int port, const std::string& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

// The fake browser: follows the authorize redirect and loads the callback page.
std::filesystem::path fake_browser();

// A fake sign-in service: /oauth/authorize redirects to the redirect_uri with a code and the
// state; /oauth/token redeems that code only with the verifier whose S256 challenge came with
// the authorization, exchanges ID tokens for keys and refreshes (rotating the refresh token).
class OAuthFake {
 public:
  OAuthFake();

  std::string authorize_url() const { return server_.url("/oauth/authorize"); }
  std::string token_url() const { return server_.url("/oauth/token"); }

  // What the next answers hold; a status other than 200 refuses with `*_body`.
  int code_status = 200;
  std::string code_body;  // empty: the standard token response
  int exchange_status = 200;
  std::string exchange_body = R"({"access_token":"sk-exchanged-key","expires_in":3600})";
  int refresh_status = 200;
  std::string refresh_body;  // empty: a rotated refresh token and a new id token

  std::string client_id = "app_0123456789abcdefghijklmn";
  std::string email = "dev@example.com";

  // What it saw.
  std::vector<std::map<std::string, std::string>> token_forms() const;
  std::string last_challenge() const;
  std::string last_state() const;
  std::string last_authorize_query() const;
  bool verifier_matched() const;

 private:
  velquist::testing::LocalResponse handle(const velquist::testing::LocalRequest& request);

  mutable std::mutex mutex_;
  std::string challenge_, state_, redirect_uri_, authorize_query_;
  bool verifier_matched_ = false;
  std::vector<std::map<std::string, std::string>> forms_;
  velquist::testing::LocalHttpServer server_;
};

}  // namespace velquist::providers::testing

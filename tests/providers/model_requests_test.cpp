// API-key validation and the model catalogue against a local fake of the providers' services.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "providers/key_validation.h"
#include "providers/model_catalogue.h"
#include "support/local_http.h"

namespace velquist::providers {
namespace {

using namespace std::chrono_literals;
using velquist::testing::LocalHttpServer;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;

// Answers every path with the response set for it; unknown paths get 404.
class ProviderFake {
 public:
  // Looked up afresh for each request, so a test can swap the response for a path between two
  // calls.
  std::map<std::string, LocalResponse> answers;
  // How long each request waits before it is answered. Zero unless a test wants the client to run
  // out of time.
  std::chrono::milliseconds stall{0};
  std::string base() const { return server_.url(""); }
  std::vector<LocalRequest> requests() const { return server_.requests(); }

 private:
  // This member must stay last. Members are built in order of declaration and destroyed in
  // reverse, so the handler, which reads answers and stall through this, never runs while those
  // two are missing.
  LocalHttpServer server_{[this](const LocalRequest& request) {
    std::this_thread::sleep_for(stall);
    // The query is cut off for the lookup, so "/v1/models?key=g%2By%26z" is answered as
    // "/v1/models". Without a "?" find gives npos and the whole target is kept. The recorded
    // request still has the full target for the tests to inspect.
    const std::string path = request.target.substr(0, request.target.find('?'));
    auto it = answers.find(path);
    return it == answers.end() ? LocalResponse{404, "Not Found", {}, ""} : it->second;
  }};
};

LocalResponse ok_json(std::string body) {
  return {200, "OK", {{"Content-Type", "application/json"}}, std::move(body)};
}

class ModelRequests : public ::testing::Test {
 protected:
  // All four providers share one server. OpenAI, Anthropic and Google ask for the same path,
  // "/v1/models", so a test that moves from one to another has to replace that answer if the
  // document differs. OpenRouter has its own path, "/api/v1/models".
  void SetUp() override {
    config_.openai_base = config_.anthropic_base = config_.openrouter_base = config_.google_base =
        fake_.base();
    config_.http_timeout = 1500ms;
  }
  std::string validate(const std::string& provider, const std::string& key) {
    return to_json(validate_api_key_with(provider, key, config_)).dump();
  }
  // A key of nullopt and an empty key are different inputs: with "" the OpenAI list is still
  // requested, while nullopt ends in "No API key provided" before anything is sent.
  std::string catalogue(const std::string& provider, std::optional<std::string> key) {
    return to_json(fetch_provider_models_with(provider, key, std::nullopt, std::nullopt, config_)).dump();
  }
  ProviderFake fake_;
  // Handed to each call as an argument, so a change to a field takes effect from the next call on.
  ProviderConfig config_;
};

TEST_F(ModelRequests, EachProviderIsAskedItsOwnWayAndItsListFiltered) {
  // This document serves both OpenAI and Anthropic below. OpenAI's filter drops "dall-e-3", while
  // Anthropic's answer keeps all three ids.
  fake_.answers["/v1/models"] = ok_json(R"({"data":[{"id":"gpt-4o"},{"id":"dall-e-3"},{"id":"o1-mini"}]})");
  fake_.answers["/api/v1/models"] = ok_json(R"({"data":[{"id":"openai/gpt-4o"},{"id":"other/model-1"}]})");
  EXPECT_EQ(validate("openai", "sk-1"), R"({"valid":true,"models":["gpt-4o","o1-mini"],"error":null})");
  EXPECT_EQ(validate("openrouter", "or-1"), R"({"valid":true,"models":["openai/gpt-4o"],"error":null})");
  EXPECT_EQ(validate("anthropic", ""),
            R"({"valid":true,"models":["gpt-4o","dall-e-3","o1-mini"],"error":null})");
  // Google lists its models under "models" with a "name" each, so the answer for the shared path
  // is replaced before it is asked.
  fake_.answers["/v1/models"] = ok_json(R"({"models":[{"name":"models/gemini-1.5-pro"},{"name":"plain"}]})");
  // The key contains "+" and "&" on purpose. Unescaped in a query, "+" may be read as a space and
  // "&" would end the parameter, so they must arrive as %2B and %26.
  EXPECT_EQ(validate("google", "g+y&z"),
            R"({"valid":true,"models":["gemini-1.5-pro","plain"],"error":null})");

  // Requests are indexed in the order of the calls above: 0 is OpenAI, 1 OpenRouter, 2 Anthropic
  // and 3 Google. Moving a validate call means renumbering the checks.
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-1");
  EXPECT_EQ(requests[1].target, "/api/v1/models");
  // at() throws when the header is absent, so this shows that an empty key is sent as an empty
  // header and not left out.
  EXPECT_EQ(requests[2].headers.at("x-api-key"), "");
  EXPECT_EQ(requests[2].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[2].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[3].target, "/v1/models?key=g%2By%26z");
  // Google's key travels in the query alone. The two counts add up to zero only if neither header
  // is present.
  EXPECT_EQ(requests[3].headers.count("authorization") + requests[3].headers.count("x-api-key"), 0u);
}

// Both entry points report a failure through their result, with no models and a message.
// Validation also judges the key: any status other than success makes it invalid, but a 200 with
// an unreadable body leaves it valid, since the service accepted the key and just the list is
// lost.
TEST_F(ModelRequests, FailuresOfEveryKindAreAnswersWithAnEmptyList) {
  struct Case {
    LocalResponse response;
    const char* validation;  // the error of validate_api_key("openai", ...)
    const char* catalogue;   // the error of fetch_provider_models("openai", ...)
    bool valid;
  };
  // The reason phrase in the message follows from the number, not from what the server wrote: 429
  // "Slow Down" is reported as "Too Many Requests", and 599, which has no standard phrase, as
  // "<unknown status code>".
  const Case cases[] = {
      {{401, "Unauthorized", {}, "{}"},
       "API returned status 401 Unauthorized",
       "OpenAI API returned status 401 Unauthorized",
       false},
      {{403, "Forbidden", {}, ""},
       "API returned status 403 Forbidden",
       "OpenAI API returned status 403 Forbidden",
       false},
      {{429, "Slow Down", {}, ""},
       "API returned status 429 Too Many Requests",
       "OpenAI API returned status 429 Too Many Requests",
       false},
      {{500, "Oops", {}, ""},
       "API returned status 500 Internal Server Error",
       "OpenAI API returned status 500 Internal Server Error",
       false},
      {{599, "Odd", {}, ""},
       "API returned status 599 <unknown status code>",
       "OpenAI API returned status 599 <unknown status code>",
       false},
      {{302, "Found", {{"Location", "http://127.0.0.1:1/v1/models"}}, ""},
       "API returned status 302 Found",
       "OpenAI API returned status 302 Found",
       false},
      {ok_json("<html>gateway</html>"),
       "Key valid but failed to parse models: ", "Failed to parse OpenAI models: ", true},
      {ok_json(R"({"object":"list"})"), "Key valid but failed to parse models: missing field `data`",
       "Failed to parse OpenAI models: missing field `data`", true},
  };
  for (const auto& c : cases) {
    fake_.answers["/v1/models"] = c.response;
    auto v = validate_api_key_with("openai", "sk-1", config_);
    EXPECT_EQ(v.valid, c.valid) << c.validation;
    EXPECT_TRUE(v.models.empty());
    // The error is dereferenced next, so an absent one has to stop here. ASSERT leaves the whole
    // test, which means that the remaining cases are then not run.
    ASSERT_TRUE(v.error) << c.validation;
    EXPECT_TRUE(v.error->starts_with(c.validation)) << *v.error;
    auto m = fetch_provider_models_with("openai", "sk-1", std::nullopt, std::nullopt, config_);
    EXPECT_TRUE(m.models.empty());
    ASSERT_TRUE(m.error) << c.catalogue;
    EXPECT_TRUE(m.error->starts_with(c.catalogue)) << *m.error;
  }
  // A redirect is answered, never followed: every request went to the listed path.
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.target, "/v1/models");
}

// The service answers after 1000 ms and the client gives up after 200 ms. The prepared answer is a
// valid empty list, so the delay is the one thing that can make these calls fail.
TEST_F(ModelRequests, AStalledServiceRunsOutOfTime) {
  fake_.answers["/v1/models"] = ok_json(R"({"data":[]})");
  fake_.stall = 1000ms;
  config_.http_timeout = 200ms;
  EXPECT_TRUE(validate_api_key_with("openai", "sk-1", config_).error->starts_with("Request failed: "));
  EXPECT_TRUE(fetch_provider_models_with("anthropic", "k", std::nullopt, std::nullopt, config_)
                  .error->starts_with("Anthropic request failed: "));
}

// Provider names are matched exactly, so "OpenAI" is unknown. The two entry points also know
// different sets: validation accepts "openrouter" and "google", which the catalogue rejects as
// unknown.
TEST_F(ModelRequests, NothingIsSentForUnknownProvidersMissingKeysOrUnsafeKeys) {
  for (const char* provider : {"OpenAI", "bedrock", "cursor"}) {
    EXPECT_EQ(validate(provider, "k"),
              std::string(R"({"valid":false,"models":[],"error":"Unknown provider: )") + provider + R"("})");
  }
  for (const char* provider : {"openrouter", "google", "OpenAI", ""}) {
    EXPECT_EQ(catalogue(provider, "k"),
              std::string(R"({"models":[],"error":"Unknown provider: )") + provider + R"("})");
  }
  EXPECT_EQ(catalogue("openai", std::nullopt), R"({"models":[],"error":"No API key provided for OpenAI"})");
  EXPECT_EQ(catalogue("anthropic", std::nullopt),
            R"({"models":[],"error":"No API key provided for Anthropic"})");
  // A line break inside a header value would end the header, and the rest of the key would be read
  // as a header of its own. Other control characters, here 0x01 and 0x7f, are refused too, and the
  // rule also covers Google, whose key goes into the query.
  for (const char* key : {"sk-1\r\nX-Injected: 1", "sk-1\n", "sk\x01", "sk\x7f"}) {
    for (const char* provider : {"openai", "anthropic", "openrouter", "google"}) {
      auto v = validate_api_key_with(provider, key, config_);
      EXPECT_EQ(v.error, "Request failed: the API key contains line breaks or other control characters");
    }
    EXPECT_EQ(
        fetch_provider_models_with("openai", std::string(key), std::nullopt, std::nullopt, config_).error,
        "OpenAI request failed: the API key contains line breaks or other control characters");
  }
  // Stays at the end so that it covers all the calls above: each was turned down before a
  // connection carried a request.
  EXPECT_TRUE(fake_.requests().empty());
}

// OpenAI's names are made from the ids, "gpt-4o" giving "Gpt 4o". Anthropic's own display name is
// used whenever it is given, even when empty, and the id is prettified just when the field is
// missing. That is why the same id appears once as "Claude X!" and once as "Claude X": repeated
// ids are not merged.
TEST_F(ModelRequests, CatalogueNamesModelsForDisplay) {
  fake_.answers["/v1/models"] = ok_json(
      R"({"data":[{"id":"gpt-4o"},{"id":"text-embedding-3-small"},{"id":"o3-mini"},{"id":"gpt-5"}]})");
  EXPECT_EQ(catalogue("openai", ""),
            R"({"models":[{"provider":"openai","model_id":"gpt-4o","display_name":"Gpt 4o"},)"
            R"({"provider":"openai","model_id":"o3-mini","display_name":"O3 Mini"}],"error":null})");
  fake_.answers["/v1/models"] = ok_json(
      R"({"data":[{"id":"claude-x","display_name":"Claude X!"},{"id":"claude-x"},{"id":"c-y","display_name":""}]})");
  EXPECT_EQ(catalogue("anthropic", "k"),
            R"({"models":[{"provider":"anthropic","model_id":"claude-x","display_name":"Claude X!"},)"
            R"({"provider":"anthropic","model_id":"claude-x","display_name":"Claude X"},)"
            R"({"provider":"anthropic","model_id":"c-y","display_name":""}],"error":null})");
  // A list that the filter empties is a success with no models, not an error.
  fake_.answers["/v1/models"] = ok_json(R"({"data":[{"id":"dall-e-3"}]})");
  EXPECT_EQ(catalogue("openai", "k"), R"({"models":[],"error":null})");
}

// Names under ".invalid" are reserved and never resolve, and the message shows that the refusal
// comes from the address rule and not from a failed lookup. With "localhost" the rule is passed,
// so the error changes to that of a failed connection.
TEST_F(ModelRequests, PlainHttpGoesOnlyToThisMachine) {
  config_.openai_base = "http://example.invalid";
  EXPECT_EQ(validate_api_key_with("openai", "k", config_).error,
            "Request failed: plain http is allowed only to this machine");
  config_.openai_base = "http://localhost:1";
  EXPECT_TRUE(validate_api_key_with("openai", "k", config_)
                  .error->starts_with("Request failed: HTTP request failed"));
}

}  // namespace
}  // namespace velquist::providers

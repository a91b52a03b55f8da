/*
 * Tests an API key by asking its provider for the model list: a success status means the key is
 * accepted, and the body then supplies the model ids. validate_api_key_with maps the name to a
 * ListProvider, fetches the list and hands the body to models_of. Failures come back inside
 * ApiKeyValidation, with its error set.
 */
#include "providers/key_validation.h"

#include "providers/model_lists.h"
#include "providers/provider_http.h"

namespace velquist::providers {

namespace {

ApiKeyValidation refused(std::string message) {
  return {false, {}, std::move(message)};
}

// valid stays true because the success status already proved the key; only the model list is lost.
ApiKeyValidation unreadable(const std::string& why) {
  return {true, {}, "Key valid but failed to parse models: " + why};
}

// Names are matched exactly, so "OpenAI" is unknown.
std::optional<ListProvider> provider_of(const std::string& name) {
  if (name == "openai") return ListProvider::OpenAi;
  if (name == "google") return ListProvider::Google;
  if (name == "anthropic") return ListProvider::Anthropic;
  if (name == "openrouter") return ListProvider::OpenRouter;
  return std::nullopt;
}

ApiKeyValidation models_of(ListProvider provider, const std::string& body) {
  ApiKeyValidation accepted{true, {}, std::nullopt};
  // Google is handled apart because its reader yields plain names that google_model_id turns into
  // ids, while the others yield entries with an id.
  if (provider == ListProvider::Google) {
    auto names = read_google_models(body);
    if (!names) return unreadable(names.error().message);
    for (const auto& name : *names) accepted.models.push_back(google_model_id(name));
    return accepted;
  }
  auto entries = provider == ListProvider::Anthropic ? read_anthropic_models(body)
                 : provider == ListProvider::OpenAi  ? read_openai_models(body)
                                                     : read_openrouter_models(body);
  if (!entries) return unreadable(entries.error().message);
  for (auto& entry : *entries) {
    // Only the OpenAI and OpenRouter lists are filtered. A list filtered down to nothing is still
    // valid, with no error.
    const bool keep = provider == ListProvider::OpenAi       ? is_openai_chat_model(entry.id)
                      : provider == ListProvider::OpenRouter ? is_openrouter_listed_model(entry.id)
                                                             : true;
    if (keep) accepted.models.push_back(std::move(entry.id));
  }
  return accepted;
}

}  // namespace

Json to_json(const ApiKeyValidation& validation) {
  Json out = Json::object();
  out["valid"] = validation.valid;
  out["models"] = validation.models;
  out["error"] = validation.error ? Json(*validation.error) : Json(nullptr);
  return out;
}

ApiKeyValidation validate_api_key_with(const std::string& provider, const std::string& api_key,
                                       const ProviderConfig& config) {
  const auto which = provider_of(provider);
  if (!which) return refused("Unknown provider: " + provider);
  auto response = fetch_model_list(*which, api_key, config);
  // A failed request also reports valid as false; only the error text tells it from a rejected
  // key.
  if (!response) return refused("Request failed: " + response.error().message);
  if (!success_status(response->status)) {
    return refused("API returned status " + platform::http_status_line(response->status));
  }
  return models_of(*which, response->body);
}

ApiKeyValidation validate_api_key(const std::string& provider, const std::string& api_key) {
  return validate_api_key_with(provider, api_key, provider_config_from_env());
}

}  // namespace velquist::providers

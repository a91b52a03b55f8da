/*
 * Answers which models a named provider offers, whichever way the list is obtained. The provider
 * name selects either an HTTP request with an API key or a Bedrock listing with an AWS profile and
 * region. Both paths reduce their entries to the same provider, id and display name, and the
 * result then goes to JSON. Failures are returned as text in the result, so callers check `error`
 * before they rely on the list.
 */
#include "providers/model_catalogue.h"

#include "providers/bedrock.h"
#include "providers/model_lists.h"
#include "providers/provider_http.h"

namespace velquist::providers {

namespace {

// The list is left empty, so a failure never comes with part of a list.
ProviderModelsResult failed(std::string message) {
  return {{}, std::move(message)};
}

// OpenAI and Anthropic share the request and failure steps; only names and the reader differ.
ProviderModelsResult fetch_http(ListProvider which, const char* provider, const char* label,
                                const std::optional<std::string>& api_key, const ProviderConfig& config) {
  if (!api_key) return failed(fmt::format("No API key provided for {}", label));
  auto response = fetch_model_list(which, *api_key, config);
  if (!response) return failed(fmt::format("{} request failed: {}", label, response.error().message));
  // A request that got no response has already returned above; this handles a response that
  // arrived with a refusing status.
  if (!success_status(response->status)) {
    return failed(
        fmt::format("{} API returned status {}", label, platform::http_status_line(response->status)));
  }
  const bool anthropic = which == ListProvider::Anthropic;
  auto entries = anthropic ? read_anthropic_models(response->body) : read_openai_models(response->body);
  if (!entries) return failed(fmt::format("Failed to parse {} models: {}", label, entries.error().message));
  ProviderModelsResult result;
  for (auto& entry : *entries) {
    // OpenAI's list also holds models that are not for chat: "gpt-4o" passes the filter,
    // "text-embedding-3-small" is skipped. Anthropic's entries are all kept.
    if (!anthropic && !is_openai_chat_model(entry.id)) continue;
    // The name has to be worked out before the next line moves the id away. The OpenAI reader
    // never fills display_name, so "gpt-4o" is shown as "Gpt 4o".
    std::string name = entry.display_name ? *entry.display_name : prettify_model_id(entry.id);
    result.models.push_back({provider, std::move(entry.id), std::move(name)});
  }
  return result;
}

ProviderModelsResult fetch_bedrock(const std::optional<std::string>& aws_profile,
                                   const std::optional<std::string>& aws_region,
                                   const ProviderConfig& config) {
  // The defaults replace only absent values; an empty string is passed on as it is.
  auto summaries = list_bedrock_summaries(aws_profile.value_or("default"), aws_region.value_or("us-east-1"),
                                          config.aws_list_timeout);
  if (!summaries) return failed(summaries.error().message);
  ProviderModelsResult result;
  for (auto& summary : *summaries) {
    std::string name = summary.model_name ? *summary.model_name : prettify_model_id(summary.model_id);
    result.models.push_back({"bedrock", std::move(summary.model_id), std::move(name)});
  }
  return result;
}

}  // namespace

Json to_json(const ProviderModel& model) {
  Json out = Json::object();
  out["provider"] = model.provider;
  out["model_id"] = model.model_id;
  out["display_name"] = model.display_name;
  return out;
}

Json to_json(const ProviderModelsResult& result) {
  Json models = Json::array();
  for (const auto& model : result.models) models.push_back(to_json(model));
  Json out = Json::object();
  out["models"] = std::move(models);
  // The key is present on success too, as null. An empty `models` with a null `error` therefore
  // means that the listing worked but left no entries.
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

// Names are compared exactly, so "OpenAI" ends as an unknown provider. Credentials that the chosen
// branch does not use are ignored: Bedrock takes no API key, and the HTTP providers take no AWS
// settings.
ProviderModelsResult fetch_provider_models_with(const std::string& provider,
                                                const std::optional<std::string>& api_key,
                                                const std::optional<std::string>& aws_profile,
                                                const std::optional<std::string>& aws_region,
                                                const ProviderConfig& config) {
  if (provider == "openai") return fetch_http(ListProvider::OpenAi, "openai", "OpenAI", api_key, config);
  if (provider == "anthropic")
    return fetch_http(ListProvider::Anthropic, "anthropic", "Anthropic", api_key, config);
  if (provider == "bedrock") return fetch_bedrock(aws_profile, aws_region, config);
  return failed("Unknown provider: " + provider);
}

ProviderModelsResult fetch_provider_models(const std::string& provider,
                                           const std::optional<std::string>& api_key,
                                           const std::optional<std::string>& aws_profile,
                                           const std::optional<std::string>& aws_region) {
  return fetch_provider_models_with(provider, api_key, aws_profile, aws_region, provider_config_from_env());
}

}  // namespace velquist::providers

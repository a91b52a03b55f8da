#pragma once
// The models a provider offers to one credential, with display names: OpenAI and Anthropic by
// their model-list endpoints, Bedrock by the AWS CLI. Every failure is the answer's `error`.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "providers/config.h"

namespace velquist::providers {

struct ProviderModel {
  std::string provider;
  std::string model_id;
  std::string display_name;
};
struct ProviderModelsResult {
  std::vector<ProviderModel> models;
  std::optional<std::string> error;
};

Json to_json(const ProviderModel& model);          // {provider, model_id, display_name}
Json to_json(const ProviderModelsResult& result);  // {models, error}

ProviderModelsResult fetch_provider_models_with(const std::string& provider,
                                                const std::optional<std::string>& api_key,
                                                const std::optional<std::string>& aws_profile,
                                                const std::optional<std::string>& aws_region,
                                                const ProviderConfig& config);
ProviderModelsResult fetch_provider_models(const std::string& provider,
                                           const std::optional<std::string>& api_key,
                                           const std::optional<std::string>& aws_profile,
                                           const std::optional<std::string>& aws_region);

}  // namespace velquist::providers

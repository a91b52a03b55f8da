#pragma once
// Whether a provider accepts an API key, and which model ids the key can use.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "providers/config.h"

namespace velquist::providers {

struct ApiKeyValidation {
  bool valid = false;
  std::vector<std::string> models;
  std::optional<std::string> error;
};

Json to_json(const ApiKeyValidation& validation);  // {valid, models, error}

ApiKeyValidation validate_api_key_with(const std::string& provider, const std::string& api_key,
                                       const ProviderConfig& config);
ApiKeyValidation validate_api_key(const std::string& provider, const std::string& api_key);

}  // namespace velquist::providers

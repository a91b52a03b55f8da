#pragma once
// The model-list documents of OpenAI, Anthropic, OpenRouter, Google and the AWS CLI's Bedrock
// listing, read strictly (a document reads whole or fails), and the filters that pick
// entries out of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::providers {

struct ModelEntry {
  std::string id;
  std::optional<std::string> display_name;  // Anthropic's display_name
};

// {"data": [{"id": ...}]}: OpenAI, OpenRouter and Anthropic (with an optional display_name).
Result<std::vector<ModelEntry>> read_openai_models(std::string_view body);
Result<std::vector<ModelEntry>> read_anthropic_models(std::string_view body);
Result<std::vector<ModelEntry>> read_openrouter_models(std::string_view body);
// {"models": [{"name": ...}]}, "models" optional; answers the names.
Result<std::vector<std::string>> read_google_models(std::string_view body);

struct BedrockModelSummary {
  std::string model_id;
  std::optional<std::string> model_name;
  bool has_lifecycle = false;
  std::optional<std::string> lifecycle_status;
};
// With `read_names` off, "modelName" is not read at all, whatever its value (the id listing needs none).
Result<std::vector<BedrockModelSummary>> read_bedrock_models(std::string_view output, bool read_names = true);

bool is_openai_chat_model(std::string_view id);
bool is_openrouter_listed_model(std::string_view id);
// Dropped only when a lifecycle status is given and it is not exactly "ACTIVE".
bool keep_bedrock_model(const BedrockModelSummary& summary);

// "models/gemini-1.5-pro" -> "gemini-1.5-pro": every "models/" removed, left to right.
std::string google_model_id(std::string_view name);

// "gpt-4o-mini" -> "Gpt 4o Mini": cut at - and _, first character of each piece upper-cased.
std::string prettify_model_id(std::string_view id);

}  // namespace velquist::providers

#pragma once
// The Anthropic models an AWS profile can use on Bedrock, asked of the user's AWS CLI.
#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"
#include "providers/model_lists.h"

namespace velquist::providers {

// Runs "aws bedrock list-foundation-models --by-provider Anthropic --profile P --region R
// --output json" on our own PATH, ended after `limit`; answers the summaries that the keep
// rule keeps, in the CLI's order.
Result<std::vector<BedrockModelSummary>> list_bedrock_summaries(const std::string& profile,
                                                                const std::string& region,
                                                                std::chrono::milliseconds limit,
                                                                bool read_names = true);

// The command: the kept model ids.
Result<std::vector<std::string>> list_bedrock_models(const std::string& profile_name,
                                                     const std::string& region);

}  // namespace velquist::providers

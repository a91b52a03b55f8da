/*
 * Asks the AWS CLI for its foundation models and narrows the answer to the ones the app keeps. The
 * process result is checked first, then its output is parsed and filtered, and the id-only call
 * builds on the full one. Failures come back as a Result with a message for the user.
 */
#include "providers/bedrock.h"

#include "platform/process.h"
#include "platform/utf8.h"
#include "providers/config.h"

namespace velquist::providers {

Result<std::vector<BedrockModelSummary>> list_bedrock_summaries(const std::string& profile,
                                                                const std::string& region,
                                                                std::chrono::milliseconds limit,
                                                                bool read_names) {
  auto ran = platform::run_process({
      .program = "aws",
      .args = {"bedrock", "list-foundation-models", "--by-provider", "Anthropic", "--profile", profile,
               "--region", region, "--output", "json"},
      .timeout = limit,
  });
  if (!ran) return fail(ErrorKind::failed_to_start, "Failed to run AWS CLI: " + ran.error().message);
  // Tested before the exit status, so that a run ended by the limit is reported as a timeout and
  // not as a failed command.
  if (ran->timed_out) {
    // Rounds up, so a limit of 1500 ms reads as 2s and one below a second does not read as 0s.
    return fail(ErrorKind::timed_out, fmt::format("AWS Bedrock list timed out ({}s)",
                                                  std::chrono::ceil<std::chrono::seconds>(limit).count()));
  }
  if (!ran->success()) {
    return fail("AWS Bedrock list failed: " + std::string(platform::trim(platform::utf8_lossy(ran->err))));
  }
  auto summaries = read_bedrock_models(platform::utf8_lossy(ran->out), read_names);
  if (!summaries) return fail("Failed to parse Bedrock response: " + summaries.error().message);
  std::vector<BedrockModelSummary> kept;
  for (auto& summary : *summaries) {
    // Moving leaves `summaries` with hollow entries, which is fine because only `kept` is used
    // from here on.
    if (keep_bedrock_model(summary)) kept.push_back(std::move(summary));
  }
  return kept;
}

Result<std::vector<std::string>> list_bedrock_models(const std::string& profile_name,
                                                     const std::string& region) {
  // Names are not asked for, since only the ids leave this function.
  VQ_TRY(auto summaries,
         list_bedrock_summaries(profile_name, region, provider_config_from_env().aws_list_timeout,
                                /*read_names=*/false));
  std::vector<std::string> ids;
  for (auto& summary : summaries) ids.push_back(std::move(summary.model_id));
  return ids;
}

}  // namespace velquist::providers

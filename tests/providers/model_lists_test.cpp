/*
 * Checks the pure functions behind the model lists: making a display name from an id, filtering
 * ids by provider, and reading each provider's JSON document. They take strings and need no
 * server. The readers return either a whole list or an error, which the tests compare by message.
 * The Bedrock keep rule runs on entries that its reader has already produced.
 */
#include "providers/model_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace velquist::providers {
namespace {

// Every dash or underscore turns into one space, also at the ends or side by side, so "codex--x"
// keeps two spaces. Just the first character of a part changes: "gPT-mIXed" becomes "GPT MIXed".
// Upper-casing works on Unicode characters and may lengthen the text, as "ß" becomes "SS".
TEST(PrettifyModelId, CutsAtDashesAndUnderscoresAndUpperCasesFirstCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"gpt-4o-mini", "Gpt 4o Mini"},
      {"claude-3-5-sonnet-20241022", "Claude 3 5 Sonnet 20241022"},
      {"o1_preview", "O1 Preview"},
      {"claude-3.5", "Claude 3.5"},
      {"codex--x", "Codex  X"},
      {"model-", "Model "},
      {"-lead", " Lead"},
      {"", ""},
      {"gPT-mIXed", "GPT MIXed"},
      {"ßeta-élan", "SSeta Élan"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(prettify_model_id(id), name) << id;
}

TEST(ModelFilters, KeepOnlyTheListedPrefixesCaseSensitively) {
  for (const char* id : {"gpt-4o-mini", "gpt-3.5-turbo", "o1", "o3-mini", "o4-mini", "chatgpt-4o-latest",
                         "codex", "codex-mini-latest"}) {
    EXPECT_TRUE(is_openai_chat_model(id)) << id;
  }
  // "gpt-5" is refused although "gpt-4o-mini" and "gpt-3.5-turbo" pass, so starting with "gpt-" is
  // not enough to be listed.
  for (const char* id :
       {"gpt-5", "gpt-image-1", "text-embedding-3-small", "whisper-1", "GPT-4", "dall-e-3", ""}) {
    EXPECT_FALSE(is_openai_chat_model(id)) << id;
  }
  for (const char* id : {"openai/gpt-4o", "meta-llama/llama-3-70b", "cohere/x", "deepseek/r1"}) {
    EXPECT_TRUE(is_openrouter_listed_model(id)) << id;
  }
  // The prefix includes the slash and must stand at the very start, so both "openai" and
  // "xopenai/gpt" fail.
  for (const char* id : {"other/model-1", "OpenAI/gpt-4o", "openai", "xopenai/gpt"}) {
    EXPECT_FALSE(is_openrouter_listed_model(id)) << id;
  }
  // "models/" is removed wherever it occurs, not just in front: "models/models/a-models/b" loses
  // three copies and leaves "a-b". The match is case-sensitive, so "tunedModels/x" is left alone.
  EXPECT_EQ(google_model_id("models/gemini-1.5-pro"), "gemini-1.5-pro");
  EXPECT_EQ(google_model_id("tunedModels/x"), "tunedModels/x");
  EXPECT_EQ(google_model_id("models/models/a-models/b"), "a-b");
}

struct DocCase {
  const char* name;
  const char* body;
  const char* expected;  // ids joined by ",", or the start of the failure after "!"
};

// Flattens either outcome into one string, so a single table can hold successes and failures. A
// failure starts with "!", and a display name follows its id after "=". A null display name counts
// as absent: the entries a (null) and b ("B") give "a,b=B".
std::string ids_or_error(const Result<std::vector<ModelEntry>>& read) {
  if (!read) return "!" + read.error().message;
  std::string out;
  for (const auto& e : *read)
    out += (out.empty() ? "" : ",") + e.id + (e.display_name ? "=" + *e.display_name : "");
  return out;
}

class DataDocuments : public ::testing::TestWithParam<DocCase> {};
// The comparison is by prefix, so a message may go on with more detail after the listed text.
TEST_P(DataDocuments, ReadWholeOrFail) {
  const std::string got = ids_or_error(read_anthropic_models(GetParam().body));
  EXPECT_TRUE(got.starts_with(GetParam().expected)) << got;
}
// Unknown keys are ignored, but one entry with a wrong type or a repeated `id` turns the whole
// document into an error and no partial list is returned. Text after the first document, such as a
// second one, is a parse error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDocuments,
    ::testing::Values(DocCase{"empty_list", R"({"data":[]})", ""},
                      DocCase{"extra_keys_ignored",
                              R"({"data":[{"id":"a","created_at":1,"type":"model","display_name":null},)"
                              R"({"id":"b","display_name":"B"}],"has_more":false})",
                              "a,b=B"},
                      DocCase{"no_data", R"({"object":"list"})", "!missing field `data`"},
                      DocCase{"null_data", R"({"data":null})", "!invalid type: null, expected an array"},
                      DocCase{"id_number", R"({"data":[{"id":5}]})", "!invalid type: number"},
                      DocCase{"id_null", R"({"data":[{"id":null}]})", "!invalid type: null"},
                      DocCase{"two_ids", R"({"data":[{"id":"a","id":"b"}]})", "!duplicate field `id`"},
                      DocCase{"second_document", R"({"data":[]}{"data":[]})", "!parse error"},
                      DocCase{"white_space_after", "{\"data\":[]} \n\t", ""},
                      DocCase{"not_json", "<html>502</html>", "!parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing or null list reads as empty here, whereas the reader for `data` documents reports an
// error for both. The entries themselves are still strict: one without its name or id fails the
// read.
TEST(OtherDocuments, GoogleAndBedrockListsAreOptional) {
  EXPECT_TRUE(read_google_models("{}")->empty());
  EXPECT_TRUE(read_google_models(R"({"models":null})")->empty());
  EXPECT_EQ(read_google_models(R"({"models":[{"name":"models/g","version":"1"}]})")->at(0), "models/g");
  EXPECT_FALSE(read_google_models(R"({"models":[{}]})"));
  EXPECT_TRUE(read_bedrock_models("{}")->empty());
  EXPECT_TRUE(read_bedrock_models(R"({"modelSummaries":null})")->empty());
  EXPECT_FALSE(read_bedrock_models(R"({"modelSummaries":[{"modelName":"x"}]})"));
  // The name is typed where it is shown, and not read at all by the id listing.
  const char* numbered = R"({"modelSummaries":[{"modelId":"m","modelName":7}]})";
  EXPECT_FALSE(read_bedrock_models(numbered));
  // Skipping the names accepts the same document that failed a line earlier, at the price of
  // leaving model_name unset.
  auto ids_only = read_bedrock_models(numbered, /*read_names=*/false);
  ASSERT_TRUE(ids_only) << ids_only.error().message;
  EXPECT_EQ(ids_only->at(0).model_id, "m");
  EXPECT_EQ(ids_only->at(0).model_name, std::nullopt);
}

// A missing lifecycle, a missing status and a null status all count as "not given", which keeps b,
// c and f beside the active a. The comparison is exact, so "active" in lower case drops e just as
// "LEGACY" drops d.
TEST(BedrockKeepRule, DropsOnlyAGivenStatusOtherThanActive) {
  auto summaries = read_bedrock_models(
      R"({"modelSummaries":[{"modelId":"a","modelLifecycle":{"status":"ACTIVE"}},{"modelId":"b"},)"
      R"({"modelId":"c","modelLifecycle":{}},{"modelId":"d","modelLifecycle":{"status":"LEGACY"}},)"
      R"({"modelId":"e","modelLifecycle":{"status":"active"}},{"modelId":"f","modelLifecycle":{"status":null}}]})");
  ASSERT_TRUE(summaries) << summaries.error().message;
  std::string kept;
  for (const auto& s : *summaries) {
    if (keep_bedrock_model(s)) kept += s.model_id;
  }
  EXPECT_EQ(kept, "abcf");
}

}  // namespace
}  // namespace velquist::providers

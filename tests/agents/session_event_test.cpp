/*
 * Serialises one event, parses the text back and checks its keys, escaping, null fields, timestamp
 * and id.
 */
#include "agents/session_event.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace velquist::agents {
namespace {

TEST(SessionEventRecord, HasEveryKeyInOrderAndEscapesItsTexts) {
  // The content mixes quotes, a backslash, control characters, a valid two-byte character and the
  // invalid byte \xff, which must come back as U+FFFD.
  const ParsedEvent event{SessionEventKind::file_change, "a \"q\" \\ \n\t\x01 \xc3\xa9 \xff", "/p",
                          "{\"new\":\"b\"}", std::nullopt};
  const std::string text = session_event_json("s-1", event);
  const Json payload = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // Comparing the order works only while Json keeps keys as they were written; sorted keys would
  // put "content" first.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "eventType", "content", "timestamp",
                                            "filePath", "diff", "toolName", "model"}));
  EXPECT_EQ(payload["eventType"], "file_change");
  EXPECT_EQ(payload["content"], "a \"q\" \\ \n\t\x01 \xc3\xa9 \xef\xbf\xbd");
  EXPECT_EQ(payload["diff"], "{\"new\":\"b\"}");
  EXPECT_TRUE(payload["toolName"].is_null());
  EXPECT_TRUE(payload["model"].is_null());
  // The clock is read again after the record was made, hence the tolerance of 5000 milliseconds.
  EXPECT_NEAR(static_cast<double>(payload["timestamp"].get<std::uint64_t>()),
              static_cast<double>(now_millis()), 5000);
  // Two events of the same moment still have their own ids.
  EXPECT_NE(Json::parse(session_event_json("s-1", event))["id"], payload["id"]);
}

}  // namespace
}  // namespace velquist::agents

// Call frames as both modes read them (the window's frames carry no id).
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velquist::shell {
namespace {

std::string nested(std::size_t depth) {
  return R"({"cmd": "plugin:store|set", "args": {"value": )" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(BridgeMessage, NestingIsCountedOutsideStringsAndStopsPastTheLimit) {
  EXPECT_EQ(json_nesting_depth(R"({"a": [1, {"b": []}]})"), 4u);
  EXPECT_EQ(json_nesting_depth(R"(["[[[", "\"[[", {"k": "}}}"}])"), 2u);
  EXPECT_EQ(json_nesting_depth("[[[", 2), 3u);
  EXPECT_EQ(json_nesting_depth(std::string(1'000'000, '['), 512), 513u);
}

TEST(BridgeMessage, WindowFramesDeeperThanTheLimitAreRefused) {
  auto deep = parse_bridge_call(nested(70'000), /*want_id=*/false);
  EXPECT_EQ(deep.error, "invalid call: the message is nested deeper than 512 levels");
  EXPECT_TRUE(deep.args.empty());
  auto at_limit = parse_bridge_call(nested(510), false);
  ASSERT_EQ(at_limit.error, "");
  EXPECT_EQ(at_limit.cmd, "plugin:store|set");
  EXPECT_EQ(parse_bridge_call(nested(511), false).error, deep.error);
  EXPECT_EQ(parse_bridge_call("not json", false).error, "invalid bridge message: expected {cmd, args}");
  EXPECT_EQ(parse_bridge_call(R"({"cmd": "x", "args": null})", false).args, Json::object());
}

// A frame the JSON reader refuses is still answered when it names its caller: an id past any number
// type (1e400) is answered with a null id, a fault after the id to that id; with no id, nothing.
TEST(BridgeMessage, RefusedFramesAreAnsweredToTheIdTheyCarry) {
  struct Case {
    const char* frame;
    std::optional<Json> id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id": 1e400, "cmd": "health_check"})", Json(nullptr), "invalid call: \"id\" must be an integer"},
      {R"({"id": -1e400})", Json(nullptr), "invalid call: \"id\" must be an integer"},
      {R"({"id": 7, "cmd": "x", "args": {"n": 1e999}})", Json(7), "invalid call: a number is out of range"},
      {R"({"id": 8, "cmd": "x", "args": {)", Json(8), "invalid call: the message is not valid JSON"},
      {R"({"args": {"id": 1e400}})", std::nullopt, "invalid bridge message: expected {cmd, args}"},
      {R"([{"id": 1e400}])", std::nullopt, "invalid bridge message: expected {cmd, args}"},
      {R"({"cmd": "x", "id": )", std::nullopt, "invalid bridge message: expected {cmd, args}"},
      {"not json", std::nullopt, "invalid bridge message: expected {cmd, args}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    BridgeCall call = parse_bridge_call(c.frame, /*want_id=*/true);
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.error, c.error);
    EXPECT_TRUE(call.cmd.empty());
  }
}

}  // namespace
}  // namespace velquist::shell

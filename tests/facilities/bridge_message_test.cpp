// Call frames as both modes read them (the window's frames carry no id).
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velquist::shell

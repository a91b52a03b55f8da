/*
 * Compares append_json with Json::dump() over many kinds of value, then checks input that is not
 * valid UTF-8. By default such input makes the call fail and leaves the target string unchanged;
 * with InvalidUtf8::Replace the text must equal what dump() gives with its replace handler.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velquist::platform {
namespace {

// The writer must give exactly dump()'s text: the page parses both, and tests compare frames.
TEST(JsonWriter, WritesWhatDumpWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const Json cases[] = {
      Json(nullptr),
      Json(true),
      Json(-42),
      Json(18446744073709551615ULL),
      Json(0.1),
      Json(1e300),
      Json(std::nan("")),
      Json(""),
      Json("plain"),
      Json(controls + "\x7f \"quoted\" back\\slash / tab\tend"),
      Json("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 line\r\nnext\n"),
      Json::object(),
      Json::array(),
      Json::parse(R"({"z":1,"a":[1,"two",{"k\n":null}],"m":{"n":[],"o":{}},"s":"x\ty"})"),
      Json::array({Json::object({{"path", "dir/a \"b\".txt"}, {"size", 12}}), 3.5, false}),
  };
  for (const Json& value : cases) {
    // Starting from text already in the string shows that the writer appends instead of
    // overwriting.
    std::string out = "prefix:";
    ASSERT_TRUE(append_json(out, value)) << value.dump();
    EXPECT_EQ(out, "prefix:" + value.dump());
  }
  // A whole file's worth, the case it is for.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "export const v" + std::to_string(i) + " = \"x\"\t// \\ note\n";
  const Json answer = Json::object({{"oldContent", big}, {"newContent", big + "tail"}, {"isNewFile", false}});
  std::string out;
  ASSERT_TRUE(append_json(out, answer));
  EXPECT_EQ(out, answer.dump());
}

TEST(JsonWriter, BytesThatAreNotUtf8FailOrBecomeReplacementCharacters) {
  // The bad value is split into two literals because a hex escape takes every hex digit after it:
  // "\xffb" would be read as one oversized escape, not as 0xff followed by b.
  const Json value = Json::object({{"ok", "fine"},
                                   {"bad", std::string("a\xff"
                                                       "b\xc3")},
                                   {"key\xfe", 1}});
  std::string out = "kept";
  EXPECT_FALSE(append_json(out, value));
  EXPECT_EQ(out, "kept");
  // A bad key is tried alone, since above the bad value could be what caused the failure.
  EXPECT_FALSE(append_json(out, Json::object({{"key\xfe", 1}})));
  EXPECT_EQ(out, "kept");

  ASSERT_TRUE(append_json(out, value, InvalidUtf8::Replace));
  // The failed calls left "kept" in place, so the expected text still begins with it.
  EXPECT_EQ(out, "kept" + value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace velquist::platform

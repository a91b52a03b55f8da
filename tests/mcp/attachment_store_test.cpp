// The attachment record's reading rules and the in-memory store behind its three commands.
#include "mcp/attachment_store.h"

#include <gtest/gtest.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "mcp/attachment_record.h"

namespace velquist::mcp {
namespace {

TEST(AttachmentRecord, EachFieldExactlyOnceInAnyOrder) {
  // A record may be an object with its fields in any order or an array in the fixed order path,
  // mimeType, isImage. Unknown fields are ignored. A null counts as a wrong type, not as a missing
  // field, and the integer 1 is not taken for true. When several fields are missing, path is
  // reported first, as the case {} shows.
  const struct {
    const char* json;
    const char* error;  // nullptr: read as /a, image/png, true
  } cases[] = {
      {R"({"isImage":true,"extra":[1],"mimeType":"image/png","path":"/a"})", nullptr},
      {R"(["/a","image/png",true])", nullptr},
      {R"({"mimeType":"image/png","isImage":true})", "missing field `path`"},
      {R"({"path":"/a","isImage":true})", "missing field `mimeType`"},
      {R"({})", "missing field `path`"},
      {R"({"path":"/a","mimeType":null,"isImage":true})", "invalid type: null, expected a string"},
      {R"({"path":"/a","mimeType":"m","isImage":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(true)", "invalid type: boolean `true`, expected struct StoredAttachment"},
      {R"(["/a"])", "invalid length 1, expected struct StoredAttachment with 3 elements"},
  };
  for (const auto& c : cases) {
    auto record = app::read_attachment(Json::parse(c.json));
    if (!c.error) {
      ASSERT_TRUE(record) << c.json << ": " << record.error().message;
      EXPECT_EQ(*record, (StoredAttachment{"/a", "image/png", true}));
      continue;
    }
    ASSERT_FALSE(record) << c.json;
    EXPECT_EQ(record.error().message, c.error) << c.json;
  }
}

TEST(AttachmentRecord, ARepeatedFieldIsRefused) {
  // Parsed JSON keeps one value per key; a record built member by member can repeat one.
  Json record = Json::object();
  // push_back on the object's underlying container appends without looking for the key, whereas
  // assigning through the key would replace the first value.
  auto& members = record.get_ref<Json::object_t&>();
  members.push_back({"path", "/a"});
  members.push_back({"mimeType", "image/png"});
  members.push_back({"path", "/b"});
  members.push_back({"isImage", false});
  // The two path values differ and a valid isImage follows, yet the answer is an error: neither
  // the first nor the last value wins.
  auto read = app::read_attachment(record);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "duplicate field `path`");
}

// Each test gets its own app handle and registers its state anew, so no staged list carries over.
// A fatal failure in SetUp keeps the test body from running.
class AttachmentStoreTest : public ::testing::Test {
 protected:
  runtime::AppHandle app_;
  void SetUp() override { ASSERT_TRUE(app::register_managed_state(*app_.state)); }
  Result<Json> run(const char* name, Json args) {
    return app::run_command(*app::find_command(name), app_, args);
  }
  // Returning the dumped text makes comparisons cover key order and list order. A failed call
  // gives "", which no JSON list dumps to, so it cannot pass for an empty one.
  std::string get(const char* id) {
    auto r = run("mcp_get_attachments", Json{{"workstreamId", id}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->dump() : "";
  }
  // The ASSERT returns only from this helper, so a test continues after a failed stage and its
  // next get shows the stale list.
  void stage(const char* id, const char* list) {
    auto r = run("mcp_stage_attachments", Json{{"workstreamId", id}, {"attachments", Json::parse(list)}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_null());
  }
};

TEST_F(AttachmentStoreTest, StagingReplacesTheWholeListPerExactId) {
  // An id that was never staged reads the same as one staged with an empty list.
  EXPECT_EQ(get("never"), "[]");
  stage("3fa1c2d7-aaaa", "[]");
  EXPECT_EQ(get("3fa1c2d7-aaaa"), "[]");
  stage("3fa1c2d7-aaaa", R"([{"path":"/1","mimeType":"image/png","isImage":true}])");
  // The second list replaces the first, so /1 is gone. It mixes an object with an array and
  // carries an unknown field; reading it back gives plain objects without that field, in the order
  // they were staged.
  stage("3fa1c2d7-aaaa",
        R"([{"isImage":false,"path":"/3","mimeType":"text/plain","junk":1},["/2","image/gif",true]])");
  // This id shares its first eight characters with the other one. Attachment folders would merge
  // the two, but the store compares whole ids.
  stage("3fa1c2d7-bbbb", R"([["/other","text/plain",false]])");
  EXPECT_EQ(
      get("3fa1c2d7-aaaa"),
      R"([{"path":"/3","mimeType":"text/plain","isImage":false},{"path":"/2","mimeType":"image/gif","isImage":true}])");
  EXPECT_EQ(get("3fa1c2d7-bbbb"), R"([{"path":"/other","mimeType":"text/plain","isImage":false}])");

  // A list with a bad record is refused before the body runs; the previous list stays.
  auto refused =
      run("mcp_stage_attachments", Json{{"workstreamId", "3fa1c2d7-bbbb"},
                                        {"attachments", Json::parse(R"([{"path":"/x","mimeType":"m"}])")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid args `attachments` for command `mcp_stage_attachments`: missing field `isImage`");
  EXPECT_EQ(get("3fa1c2d7-bbbb"), R"([{"path":"/other","mimeType":"text/plain","isImage":false}])");

  // The repeated id and the one never staged show that clearing nothing still succeeds, so callers
  // need not check first.
  for (const char* id : {"3fa1c2d7-aaaa", "3fa1c2d7-aaaa", "never"}) {
    auto cleared = run("mcp_clear_attachments", Json{{"workstreamId", id}});
    ASSERT_TRUE(cleared) << cleared.error().message;
    EXPECT_TRUE(cleared->is_null());
  }
  EXPECT_EQ(get("3fa1c2d7-aaaa"), "[]");
  EXPECT_EQ(get("3fa1c2d7-bbbb"), R"([{"path":"/other","mimeType":"text/plain","isImage":false}])");
}

}  // namespace
}  // namespace velquist::mcp

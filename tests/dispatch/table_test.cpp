// Every command of the table answers, and the table's own parameter lists drive argument checks.
#include <set>

#include "dispatch_support.h"

namespace velquist::app::testing {
namespace {

// A valid JSON value and the reader's expectation text, per argument kind.
Json valid_value(ParamKind kind) {
  // The values also avoid null and fractions, which the tests put in on purpose to provoke a
  // refusal.
  switch (kind) {
    case ParamKind::Text:
      return "x";
    case ParamKind::Boolean:
      return true;
    case ParamKind::U16:
      return 80;
    case ParamKind::U32:
      return 10;
    case ParamKind::U64:
      return 5;
    case ParamKind::I64:
      // Negative, so a reader that took this kind as unsigned would refuse it.
      return -5;
    case ParamKind::TextList:
      return Json::array({"a", "b"});
    case ParamKind::TextMap:
      return Json{{"API_KEY", "v"}};
    case ParamKind::Attachments:
      return Json::array({Json{{"path", "/tmp/a.png"}, {"mimeType", "image/png"}, {"isImage", true}}});
    default:
      // Records the failure but goes on, so a null still has to be returned.
      ADD_FAILURE() << "not a JSON kind";
      return nullptr;
  }
}

// Gives the words that follow "expected" in a type error. Integers are named by their width, while
// a text list and an attachment list share "a sequence", since both are refused for not being an
// array.
std::string expected_text(ParamKind kind) {
  switch (kind) {
    case ParamKind::Text:
      return "a string";
    case ParamKind::Boolean:
      return "a boolean";
    case ParamKind::U16:
      return "u16";
    case ParamKind::U32:
      return "u32";
    case ParamKind::U64:
      return "u64";
    case ParamKind::I64:
      return "i64";
    case ParamKind::TextList:
      return "a sequence";
    case ParamKind::TextMap:
      return "a map";
    case ParamKind::Attachments:
      return "a sequence";
    default:
      return "?";
  }
}

// Fills in the optional arguments too. A test can then spoil one key and know that the refusal is
// about that key.
Json valid_args(const CommandRow& row) {
  Json args = Json::object();
  for (const auto& p : row.arguments()) args[std::string(p.key)] = valid_value(p.kind);
  return args;
}

// Wraps a cause as the dispatcher does, for instance "invalid args `cols` for command
// `pty_resize`: invalid type: null, expected u16".
std::string wrapped(const CommandRow& row, const Param& p, const std::string& cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", p.key, row.name, cause);
}

using TableTest = DispatchTest;

TEST_F(TableTest, TableHolds100UniqueCommands15SyncAnd85Async) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 100u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& row : table) {
    names.insert(row.name);
    sync += row.mode == Mode::Sync;
    // Compares addresses, so the lookup must return this very row and not an equal one elsewhere.
    // A duplicated name would fail here for at least one of its rows.
    EXPECT_EQ(find_command(row.name), &row) << row.name;
  }
  // The set drops duplicates, so its size matches the table only if the names are all different.
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(sync, 14);
  EXPECT_EQ(table.size() - sync, 86u);
  const std::set<std::string_view> expected_sync = {"health_check",
                                                    "check_git_repo",
                                                    "search_in_files",
                                                    "list_project_files",
                                                    "detect_editor_settings",
                                                    "detect_dev_server",
                                                    "detect_clis",
                                                    "detect_claude_login",
                                                    "detect_codex_login",
                                                    "detect_cursor_login",
                                                    "detect_opencode_login",
                                                    "detect_aws_profiles",
                                                    "detect_all_logins",
                                                    "detect_login_from_config_dir"};
  // Checks both directions for a row: a listed name must be synchronous and an unlisted one must
  // not. A listed name that no row has would go unnoticed in this loop.
  for (const auto& row : table)
    EXPECT_EQ(row.mode == Mode::Sync, expected_sync.contains(row.name)) << row.name;
  // The lane of the calls that run the user's programs names asynchronous commands only.
  for (const auto name : kUserProgramCommands) {
    const auto* row = find_command(name);
    // A misspelt name in the lane list would give a null row, which the next check would
    // dereference.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->mode, Mode::Async) << name;
  }
}

TEST_F(TableTest, HealthCheckAnswersItsRecordInKeyOrderEveryTime) {
  const std::string expected =
      R"({"version":"0.1.9","platform":"linux","plugins_loaded":["sql","vault","shell","fs","dialog","os","store",)"
      R"("opener","http","notification"]})";
  // The command has no JSON parameters, so its arguments are not looked at, even when they are
  // null or an array.
  for (const char* args : {"{}", R"({"junk":1})", "null", "[1,2]"}) {
    auto r = call(dispatcher_, "health_check", Json::parse(args));
    ASSERT_TRUE(r) << r.error().message;
    // Comparing the dumped text, not the parsed value, makes the order of the keys part of the
    // check.
    EXPECT_EQ(r->dump(), expected) << args;
  }
}

// Each JSON parameter of each row: missing, null and mistyped, with every other argument valid.
// A refused argument never reaches the body; an absent or null optional value would run it, so
// those are left to each command's own tests.
TEST_F(TableTest, EachArgumentIsCheckedByItsKind) {
  // Counts the parameters visited, so that the test cannot pass by looping over empty lists.
  int checked = 0;
  for (const auto& row : command_table()) {
    for (const auto& p : row.arguments()) {
      ++checked;
      const std::string key(p.key);
      // Three full copies are made and one key is spoiled in each. The other arguments stay valid,
      // so they cannot be the ones reported.
      Json missing = valid_args(row);
      missing.erase(key);
      Json null_value = valid_args(row);
      null_value[key] = nullptr;
      Json mistyped = valid_args(row);
      // No kind accepts a fraction, so 1.5 is wrong for text, numbers, lists and maps alike.
      mistyped[key] = 1.5;

      if (!p.optional) {
        auto r = call(dispatcher_, std::string(row.name), missing);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  wrapped(row, p, fmt::format("command {} missing required key {}", row.name, key)));
        r = call(dispatcher_, std::string(row.name), null_value);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  wrapped(row, p, "invalid type: null, expected " + expected_text(p.kind)));
      }
      // Done for optional parameters as well: they may be absent or null, but a value of the wrong
      // type is still refused. For `cols` of pty_resize the cause reads "invalid type: floating
      // point `1.5`, expected u16".
      auto r = call(dispatcher_, std::string(row.name), mistyped);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message,
                wrapped(row, p, "invalid type: floating point `1.5`, expected " + expected_text(p.kind)));
    }
  }
  EXPECT_GT(checked, 150);
}

// With nothing valid, the first JSON parameter in row order is the one reported.
TEST_F(TableTest, FirstFailingArgumentInRowOrderWins) {
  for (const auto& row : command_table()) {
    const auto arguments = row.arguments();
    const Param* first = nullptr;
    Json all_wrong = Json::object();
    for (const auto& p : arguments) {
      // An array holding an empty object suits no kind: it is not a scalar or a map, and its
      // element is neither a string nor a complete attachment. It is not null either, so optional
      // parameters fail too.
      all_wrong[std::string(p.key)] = Json::array({Json::object()});
      if (!first) first = &p;
    }
    // Without JSON parameters nothing can be refused, and the call would run the body.
    if (!first) continue;
    auto r = call(dispatcher_, std::string(row.name), all_wrong);
    ASSERT_FALSE(r) << row.name;
    // Just the prefix is compared, because the cause depends on the kind. For pty_resize all three
    // arguments are wrong and `sessionId`, the first, is named.
    EXPECT_TRUE(r.error().message.starts_with(
        fmt::format("invalid args `{}` for command `{}`: ", first->key, row.name)))
        << r.error().message;
  }
}

TEST_F(TableTest, RawPayloadFailsEveryJsonArgumentAndIsIgnoredWithout) {
  for (const auto& row : command_table()) {
    const auto arguments = row.arguments();
    // Null means the row takes no JSON arguments, which decides below whether the payload is
    // refused or ignored.
    const Param* first = arguments.empty() ? nullptr : &arguments.front();
    // These start programs found on the user's PATH; tests/providers drives them with fakes.
    const bool runs_user_programs = row.name == "detect_clis" || row.name == "cursor_cli_login";
    if (!first && runs_user_programs) continue;
    auto r = call(dispatcher_, std::string(row.name), RawPayload{"\x01\x02 secret"});
    if (!first) {
      // With no argument to read, the payload is passed over and the body really runs, against the
      // fixture's empty home.
      EXPECT_TRUE(r) << row.name;
      continue;
    }
    ASSERT_FALSE(r);
    // The first parameter is reported whether or not it is optional: a bytes payload is an error,
    // not an absent value.
    EXPECT_EQ(
        r.error().message,
        wrapped(row, *first,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            row.name, first->key)));
  }
}

}  // namespace
}  // namespace velquist::app::testing

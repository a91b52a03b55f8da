// The command listing that the front end's contract test reads: what `velquist --print-commands`
// prints is the table, row for row, with only the JSON arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "app/command_listing.h"
#include "platform/process.h"
#include "pty/pty_manager.h"

namespace velquist::app {
namespace {

// Builds the `args` array of one expected listing entry. The result is a JSON array, so comparing
// against it checks the order of the arguments as well as their names and types.
Json args_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Json list = Json::array();
  for (const auto& [name, type] : pairs) list.push_back({{"name", name}, {"type", type}});
  return list;
}

TEST(CommandListing, TheProgramPrintsTheTableRowForRow) {
  const char* binary = std::getenv("VELQUIST_BINARY");
  ASSERT_NE(binary, nullptr) << "VELQUIST_BINARY is set by the test set-up";
  auto printed = platform::run_process({.program = binary, .args = {"--print-commands"}});
  ASSERT_TRUE(printed) << printed.error().message;
  // A program that starts can still exit with a failure, so this is checked apart from the start,
  // with its error output as the message.
  ASSERT_TRUE(printed->success()) << printed->err;
  const Json listing = Json::parse(printed->out);
  ASSERT_EQ(listing, command_listing());

  // The program and command_listing() could agree and both be wrong, so the rows are also compared
  // with the table itself. The size check comes first because the loop uses one index for both.
  const auto table = command_table();
  ASSERT_EQ(listing.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    const auto& entry = listing[i];
    EXPECT_EQ(entry["name"], row.name);
    EXPECT_EQ(entry["mode"], row.mode == Mode::Sync ? "sync" : "async") << row.name;
    EXPECT_EQ(entry["args"].size(), row.arguments().size()) << row.name;
  }
}

// A request's fields are listed in its place, as plain arguments.
struct SomeKinds {
  TextList c;
  TextMap d;
  bool e = false;
  U16 f = 0;
  U32 g = 0;
  U64 h = 0;
  Opt<U64> i;
};
// The tuple ties each member to its JSON key, and its order is the order in which the fields are
// listed.
constexpr auto kSomeKinds =
    std::tuple{field<&SomeKinds::c>("c"), field<&SomeKinds::d>("d"), field<&SomeKinds::e>("e"),
               field<&SomeKinds::f>("f"), field<&SomeKinds::g>("g"), field<&SomeKinds::h>("h"),
               field<&SomeKinds::i>("i")};

// The parameters match the bindings of the row below one for one. The body is empty because a
// listing is built from the row without calling it.
void every_kind(const Text&, const Opt<Text>&, const runtime::AppHandle&, const SomeKinds&, pty::PtyManager&,
                const Attachments&) {}
void no_arguments(const runtime::AppHandle&) {}

TEST(CommandListing, ArgumentsInRowOrderWithTheirTypesAndNoLentObjects) {
  // The first row has six bindings but ten listed arguments: `a` and `b`, seven fields from the
  // request, then `j`. The handle and the lent manager add none.
  static constexpr CommandRow rows[] = {
      command<&every_kind>("every_kind", Mode::Sync, arg<Text>("a"), arg<Opt<Text>>("b"), handle(),
                           request<kSomeKinds>(), lent<pty::PtyManager>(), arg<Attachments>("j")),
      command<&no_arguments>("no_arguments", Mode::Async, handle()),
  };
  const Json expected = Json::array({
      {{"name", "every_kind"},
       {"mode", "sync"},
       {"args", args_of({{"a", "text"},
                         {"b", "text?"},
                         {"c", "text[]"},
                         {"d", "map"},
                         {"e", "bool"},
                         {"f", "u16"},
                         {"g", "u32"},
                         {"h", "u64"},
                         {"i", "u64?"},
                         {"j", "attachments"}})}},
      {{"name", "no_arguments"}, {"mode", "async"}, {"args", Json::array()}},
  });
  EXPECT_EQ(command_listing(rows), expected);

  // A real row keeps its order and drops its lent manager.
  const Json listing = command_listing();
  const auto resize =
      std::find_if(listing.begin(), listing.end(), [](const Json& e) { return e["name"] == "pty_resize"; });
  // find_if gives end() for a missing name, and that must not be dereferenced below.
  ASSERT_NE(resize, listing.end());
  EXPECT_EQ((*resize)["args"], args_of({{"sessionId", "text"}, {"cols", "u16"}, {"rows", "u16"}}));
}

}  // namespace
}  // namespace velquist::app

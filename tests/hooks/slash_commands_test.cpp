// Slash-command discovery over real folders: which folders each CLI reads, the two template
// forms, what is skipped, the order, and a folder that cannot be listed.
#include "hooks/slash_commands.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "runtime/agent_cli.h"
#include "support/temp_home.h"

namespace velquist::hooks {
namespace {

namespace fs = std::filesystem;

// Both paths are built from temp_home_, which the base class holds, so they are ready before a
// test body runs. Nothing here creates project_; it appears on disk only once a test writes below
// it.
class SlashCommandsTest : public velquist::testing::TempHomeTest {
 protected:
  fs::path project_ = temp_home_.root() / "project";
  fs::path home_ = temp_home_.home();

  // Parent folders are made first because an ofstream cannot create them. An existing file is
  // truncated, which lets the template table reuse one file for each case. Failure to write is not
  // reported here; it shows up as a missing or wrong record later.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // "name source" of each record, in order.
  std::vector<std::string> listing(const std::string& cli) {
    // The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value. A failed call is recorded and yields an empty list, so the caller's comparison still
    // runs.
    auto found = discover_commands(project_.string(), cli);
    EXPECT_TRUE(found) << found.error().message;
    std::vector<std::string> out;
    if (found)
      for (const auto& c : *found) out.push_back(c.name + " " + c.source);
    return out;
  }
};

TEST_F(SlashCommandsTest, EachCliReadsItsOwnFoldersThenVelquists) {
  using V = std::vector<std::string>;
  // This runs before any write, so it pins that absent folders count as empty and are not an
  // error.
  EXPECT_EQ(listing("claude"), V{}) << "no folders at all";
  // All five names get a file in both roots before any listing is taken, so a folder read by
  // mistake shows up as an extra record.
  for (const char* cli : {"claude", "cursor", "codex", "opencode", "velquist"}) {
    write(project_ / ("." + std::string(cli) + "/commands/p-" + cli + ".md"), "x");
    write(home_ / ("." + std::string(cli) + "/commands/h-" + cli + ".md"), "x");
  }
  // The h- records precede the p- ones because names are sorted by bytes, not because the home
  // folder goes first; the zeta pair in a later test puts the project first when names are equal.
  // "Claude" matches no CLI, since the name is compared with case, yet it still gets the velquist
  // records.
  const struct {
    const char* cli;
    V expected;
  } cases[] = {
      {"claude", {"h-velquist velquist", "p-velquist velquist", "h-claude claude", "p-claude claude"}},
      {"cursor", {"h-velquist velquist", "p-velquist velquist", "h-cursor cursor", "p-cursor cursor"}},
      // codex and opencode: the project's folder only
      {"codex", {"h-velquist velquist", "p-velquist velquist", "p-codex codex"}},
      {"opencode", {"h-velquist velquist", "p-velquist velquist", "p-opencode opencode"}},
      {"Claude", {"h-velquist velquist", "p-velquist velquist"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listing(c.cli), c.expected) << c.cli;
}

// Each CLI reads the command folder its row names, in the project and, where its row says so, in
// the home folder; never another CLI's.
TEST_F(SlashCommandsTest, EachCliReadsTheFoldersItsRowNames) {
  using V = std::vector<std::string>;
  // The expectations come from the same table the program uses, so a new row is covered here
  // without editing the test.
  const auto rows = runtime::agent_cli_rows();
  for (const auto& row : rows) {
    const std::string name(row.name);
    write(project_ / row.command_folder / ("p-" + name + ".md"), "x");
    // The home file is written for project-only rows too; if such a row wrongly read the home
    // folder, its listing would gain an h- record.
    write(home_ / row.command_folder / ("h-" + name + ".md"), "x");
  }
  for (const auto& row : rows) {
    const std::string name(row.name);
    V expected{"p-" + name + " " + name};
    // The home record goes to the front because "h-" sorts before "p-".
    if (row.command_folders == runtime::CommandFolders::ProjectAndHome)
      expected.insert(expected.begin(), "h-" + name + " " + name);
    EXPECT_EQ(listing(name), expected) << name;
  }
}

TEST_F(SlashCommandsTest, TemplatesWithAndWithoutFrontMatter) {
  // Without a closing "---" the whole text is the template and its first line, stripped of leading
  // # marks and blanks, is the description, so "---" describes itself. With front matter, the
  // first description line wins even when empty, quotes are kept, and the closing dashes may sit
  // in mid-line: "---  body ---" leaves "body ---". Outer blanks go, U+3000 included, but an inner
  // \r\n stays. Only upper-case $ARGUMENTS sets has_args.
  const struct {
    const char* text;
    const char* description;
    const char* templ;
    bool has_args;
  } cases[] = {
      {"---\ndescription: Ship it\n---\nDeploy $ARGUMENTS now", "Ship it", "Deploy $ARGUMENTS now", true},
      {"---\nno closing dashes\nbody", "---", "---\nno closing dashes\nbody", false},
      {"---\ndescription:\ndescription: later\n---\nbody", "", "body", false},
      {"---\ntitle: x\n  description: \"Quoted\"  \n---  body ---", "\"Quoted\"", "body ---", false},
      {"--- description: inline ---tail", "inline", "tail", false},
      {"  \n\t\u3000 ", "", "", false},
      {"## Review the diff\r\nLook at $arguments", "Review the diff",
       "## Review the diff\r\nLook at $arguments", false},
      {"#\nbody", "", "#\nbody", false},
      {"\n\n  # Title #  \n", "Title #", "# Title #", false},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, so the name stays "review", the file name without
    // .md, while the source is simply the CLI name passed in.
    const auto file = project_ / "review.md";
    write(file, c.text);
    auto parsed = parse_command_file(file, "claude");
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->name, "review");
    EXPECT_EQ(parsed->source, "claude");
    EXPECT_EQ(parsed->description, c.description) << c.text;
    EXPECT_EQ(parsed->template_text, c.templ) << c.text;
    EXPECT_EQ(parsed->has_args, c.has_args) << c.text;
  }
  // 0xE9 opens a three-byte UTF-8 sequence, and the file ends right after it.
  write(project_ / "bad.md", "caf\xe9");
  EXPECT_FALSE(parse_command_file(project_ / "bad.md", "claude")) << "not UTF-8";
  EXPECT_FALSE(parse_command_file(project_ / "missing.md", "claude"));
}

TEST_F(SlashCommandsTest, OnlyMarkdownFilesCountAndTheOrderIsVelquistFirstThenBytes) {
  const auto claude = project_ / ".claude/commands";
  // Only a lower-case .md ending counts, and only that last part is cut, so fix.lint.md becomes
  // "fix.lint". bad.md holds a byte that no UTF-8 text contains; here it is skipped, although
  // parsing such a file directly is an error.
  for (const char* name :
       {"alpha.md", "Zed.md", "fix.lint.md", "notes.txt", "notes.MD", "README.MD", "bad.md"})
    write(claude / name, name == std::string("bad.md") ? "\xff" : "# d");
  fs::create_directories(claude / "x.md");  // a folder: cannot be read as a file
  fs::create_directories(claude / "sub");
  write(claude / "sub/deep.md", "x");  // sub-folders are not entered
  write(project_ / ".velquist/commands/zeta.md", "project");
  write(home_ / ".velquist/commands/zeta.md", "home");
  auto found = discover_commands(project_.string(), "claude");
  ASSERT_TRUE(found) << found.error().message;
  std::vector<std::string> got;
  for (const auto& c : *found) got.push_back(c.name + " " + c.source + " " + c.template_text);
  // The two zeta records show that equal names are both kept, project before home. "Zed" precedes
  // "alpha" because 'Z' is 0x5A and 'a' is 0x61.
  EXPECT_EQ(got, (std::vector<std::string>{"zeta velquist project", "zeta velquist home", "Zed claude # d",
                                           "alpha claude # d", "fix.lint claude # d"}));
  // The front record is the project's zeta, whose single line serves as both description and
  // template. Comparing the dumped text also fixes the key order and the hasArgs spelling.
  const auto json = to_json(found->front()).dump();
  EXPECT_EQ(
      json,
      R"({"name":"zeta","source":"velquist","description":"project","template":"project","hasArgs":false})");
}

// Runs `f` on a thread without the capabilities that let root read any folder, so a folder's
// permission bits count for that thread as they do for everyone else.
template <class F>
void without_read_override(F&& f) {
  // Linux keeps capabilities per thread, and the raw system call changes only the calling one, so
  // the override is lost here and kept by the test's main thread. The join keeps whatever `f`
  // captures by reference alive until it has finished.
  std::thread([&] {
    // A pid of 0 means the calling thread, and version 3 of the interface fills two 32-bit data
    // blocks, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // cap / 32 picks the block and cap % 32 the bit: CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH
    // is 2, so both are cleared in data[0].
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    f();
  }).join();
}

TEST_F(SlashCommandsTest, AFolderThatCannotBeListedFailsTheWholeCall) {
  // This folder is readable and has a good command, so the failure below shows that no partial
  // list is returned.
  write(home_ / ".velquist/commands/fine.md", "x");
  const auto locked = project_ / ".claude/commands";
  write(locked / "a.md", "x");
  fs::permissions(locked, fs::perms::owner_exec);  // can be entered, not listed
  without_read_override([&] {
    auto found = discover_commands(project_.string(), "claude");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "Cannot read " + locked.string() + ": Permission denied");
  });
  // The assertions above return only from the lambda, so this line is reached even when they fail.
  // The folder needs its read and write bits back before it can be emptied.
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace velquist::hooks

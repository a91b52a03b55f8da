// Hook documents and the notify script, byte for byte under a HOME with awkward characters, and
// a stand-in claude that runs the hook commands it is given.
#include "hooks/session_hooks.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "hooks/hook_documents.h"
#include "hooks/notify_script.h"
#include "hooks_test_support.h"
#include "platform/fd.h"
#include "platform/json.h"
#include "platform/process.h"

namespace velquist::hooks {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The expected paths are built from `home_` and not from what the set-up answers, so a document or
// script written elsewhere makes the tests fail.
class SessionHooksTest : public testing::OddHomeTest {
 protected:
  fs::path sessions() const { return home_ / ".velquist/sessions"; }
  fs::path script() const { return home_ / ".velquist/bin/notify"; }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
  // file's 0100600 becomes 0600. As `st` starts zeroed, a failed stat gives 0 and not a random
  // mode.
  return st.st_mode & 07777;
}

TEST_F(SessionHooksTest, WritesTheDocumentsAndTheScriptByteForByte) {
  const struct {
    HookStyle style;
    bool monitoring;
    const char* file;
    const char* golden;
    // Expected length of the document's systemPromptSuffix; 0 skips that check, as for the Cursor
    // document.
    std::size_t suffix_bytes;
  } cases[] = {
      {HookStyle::ClaudeSettings, false, "claude-settings-3fa1c2d7.json", "claude-settings.json", 376},
      {HookStyle::ClaudeSettings, true, "claude-settings-3fa1c2d7.json", "claude-settings-monitoring.json",
       562},
      {HookStyle::CursorHooks, false, "cursor-hooks-3fa1c2d7.json", "cursor-hooks.json", 0},
  };
  // All cases share one HOME and one id, so the second rewrites the file of the first. Its golden
  // comparison therefore also shows that the old content is replaced and not added to.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    CaptureStderr();
    auto setup = setup_session_hooks(c.style, "/w", "3fa1c2d7-0b1e-4c7a-9d2f-5e8a7b6c4d3e", c.monitoring);
    const auto err = GetCapturedStderr();
    ASSERT_TRUE(setup) << setup.error().message;
    const auto file = sessions() / c.file;
    EXPECT_EQ(read_text(file), golden(c.golden));
    EXPECT_EQ(mode_of(file), 0600u);
    // Only the session's own document is listed for deletion. The script's path holds no session
    // id, so it is shared, and removing it with one session would break the hooks of the others.
    EXPECT_EQ(setup->cleanup_files, std::vector<fs::path>{file});
    EXPECT_EQ(setup->hooks_file, file.string());
    // Claude is told of its document by a flag; the Cursor set-up names a hooks file as well but
    // adds no arguments.
    const auto expected_args = c.style == HookStyle::ClaudeSettings
                                   ? std::vector<std::string>{"--settings", file.string()}
                                   : std::vector<std::string>{};
    EXPECT_EQ(setup->extra_args, expected_args);
    EXPECT_EQ(err, "[hooks] notify script written to " + script().string() + "\n[hooks] " +
                       (c.style == HookStyle::ClaudeSettings ? "claude settings" : "cursor hooks") +
                       " written to " + file.string() + "\n");
    if (c.suffix_bytes) {
      // The length is taken after parsing, so JSON escapes count as the characters they stand for;
      // `size()` counts UTF-8 bytes, not letters.
      auto doc = Json::parse(read_text(file));
      EXPECT_EQ(doc["systemPromptSuffix"].get<std::string>().size(), c.suffix_bytes);
    }
  }
  // Each of the three set-ups went through writing the script, so this also checks that repeated
  // writing leaves the same bytes.
  EXPECT_EQ(read_text(script()), golden("notify"));
  EXPECT_EQ(mode_of(script()), 0700u) << "the hooks run the script by its path";
}

TEST(HookCommand, QuotesThePathOnlyWhenItMustBe) {
  const struct {
    const char* path;
    const char* command;
  } cases[] = {
      {"/home/dev/.velquist/bin/notify", "/home/dev/.velquist/bin/notify stop"},
      {"/home/a_b+c-1.2/.velquist/bin/notify", "/home/a_b+c-1.2/.velquist/bin/notify stop"},
      {"/home/my dev/.velquist/bin/notify", "'/home/my dev/.velquist/bin/notify' stop"},
      {"/home/$(x)/n", "'/home/$(x)/n' stop"},
      {"/home/it's/n", "'/home/it'\\''s/n' stop"},
  };
  // A single quote cannot be escaped inside single quotes, so the path's quoting is closed, an
  // escaped quote added and the quoting opened again: it's becomes 'it'\''s'. Without quotes the
  // shell would split "my dev" at the blank and run the `$(x)`.
  for (const auto& c : cases) EXPECT_EQ(hook_command(c.path, "stop"), c.command) << c.path;
}

TEST_F(SessionHooksTest, OtherClisGetAnEmptySetUpAndNoSessionFile) {
  const struct {
    HookStyle style;
    std::string log;  // after the script's own line
  } cases[] = {
      {HookStyle::None, ""},
      {HookStyle::EnvironmentOnly,
       "[hooks] opencode: env-based hooks only (VELQUIST_SESSION_ID, VELQUIST_CLI)\n"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    auto setup = setup_session_hooks(c.style, "/w", "3fa1c2d7-0b1e", false);
    const auto err = GetCapturedStderr();
    SCOPED_TRACE(int(c.style));
    ASSERT_TRUE(setup) << setup.error().message;
    // Nothing to clean up, no file and no arguments, yet the shared script is still written: that
    // step does not depend on the style.
    EXPECT_TRUE(setup->cleanup_files.empty() && !setup->hooks_file && setup->extra_args.empty());
    EXPECT_EQ(err, "[hooks] notify script written to " + script().string() + "\n" + c.log);
    EXPECT_TRUE(fs::exists(script()));
    EXPECT_FALSE(fs::exists(sessions()));
  }
}

TEST_F(SessionHooksTest, FileNamesTakeTheIdsFirstEightCharacters) {
  const struct {
    std::string id;
    std::string file;
  } cases[] = {
      {"abc", "claude-settings-abc.json"},
      {"12345678", "claude-settings-12345678.json"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "claude-settings-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.json"},
  };
  // The last id tells characters from bytes: it has nine letters of two bytes each, and the name
  // keeps eight of them, 16 bytes. A cut after eight bytes would leave just four.
  for (const auto& c : cases) {
    auto setup = setup_session_hooks(HookStyle::ClaudeSettings, "/w", c.id, false);
    ASSERT_TRUE(setup) << setup.error().message;
    EXPECT_EQ(setup->hooks_file, (sessions() / c.file).string());
    EXPECT_TRUE(fs::exists(sessions() / c.file)) << c.file;
  }
  // Ids that share their first eight characters share one file: the later set-up rewrites it.
  ASSERT_TRUE(setup_session_hooks(HookStyle::ClaudeSettings, "/w", "aaaaaaaa-1", false));
  // Monitoring differs between the two calls, so the content shows which of them wrote the file
  // last.
  ASSERT_TRUE(setup_session_hooks(HookStyle::ClaudeSettings, "/w", "aaaaaaaa-2", true));
  EXPECT_EQ(read_text(sessions() / "claude-settings-aaaaaaaa.json"),
            golden("claude-settings-monitoring.json"));
  // An id that would step out of the folder names no file at all.
  for (const char* id : {"../../x", "a/b"}) {
    // Both ids are shorter than eight characters, so shortening them would leave their slashes in
    // place; they have to be refused outright.
    auto refused = setup_session_hooks(HookStyle::ClaudeSettings, "/w", id, false);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message, "Invalid session id: it names no plain file");
  }
}

TEST_F(SessionHooksTest, FailuresNameWhatCouldNotBeWritten) {
  // The script's folder cannot be made: the set-up fails whatever the CLI.
  std::ofstream(home_ / ".velquist") << "a file, not a folder";
  for (HookStyle style : {HookStyle::None, HookStyle::EnvironmentOnly, HookStyle::ClaudeSettings}) {
    auto setup = setup_session_hooks(style, "/w", "s", false);
    ASSERT_FALSE(setup) << int(style);
    EXPECT_TRUE(
        setup.error().message.starts_with("Failed to create " + (home_ / ".velquist/bin").string() + ": "))
        << setup.error().message;
  }
  // Moves the obstacle one step on: with .velquist a real folder the script can be written, and
  // only the sessions folder, whose name is now taken by a file, cannot be made.
  fs::remove(home_ / ".velquist");
  fs::create_directories(home_ / ".velquist");
  std::ofstream(home_ / ".velquist/sessions") << "a file, not a folder";
  auto setup = setup_session_hooks(HookStyle::CursorHooks, "/w", "s", false);
  ASSERT_FALSE(setup);
  EXPECT_TRUE(setup.error().message.starts_with("Failed to create sessions dir: ")) << setup.error().message;
  EXPECT_TRUE(fs::exists(script())) << "the script is written first";
}

// A listening socket at a path, so the script's "-S" test passes.
platform::Fd listen_at(const fs::path& path) {
  platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `sun_path` is a small fixed array (108 bytes on Linux), and the temporary root plus the odd
  // HOME use up much of it. Strictly less leaves room for the final null, which the zeroed `addr`
  // supplies; a longer path would be cut and the socket bound elsewhere.
  EXPECT_LT(path.native().size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

TEST_F(SessionHooksTest, AClaudeRunsTheHookCommandsOfItsSettings) {
  const std::string session = "3fa1c2d7-0b1e-4c7a-9d2f-5e8a7b6c4d3e";
  auto setup = setup_session_hooks(HookStyle::ClaudeSettings, "/w", session, false);
  ASSERT_TRUE(setup) << setup.error().message;
  // Has to come after the set-up, which makes the .velquist folder: bind creates the socket file
  // but not the folders above it.
  auto socket = listen_at(home_ / ".velquist/notify.sock");
  // An "nc" that records what it is given, so the line the script sends can be read back.
  const auto bin = temp_.root() / "bin";
  fs::create_directories(bin);
  const auto log = temp_.root() / "nc.log";
  // Each call appends its arguments as one line and then its standard input. Appending matters,
  // since the two hooks call it one after the other and both records are compared.
  std::ofstream(bin / "nc") << "#!/bin/bash\nprintf '%s\\n' \"$*\" >> \"$NC_LOG\"\ncat >> \"$NC_LOG\"\n";
  fs::permissions(bin / "nc", fs::perms::owner_all);

  platform::ProcessSpec claude;
  claude.program = "/bin/bash";
  claude.args = {std::string(VELQUIST_SOURCE_DIR) + "/tests/hooks/fake_claude", "-p", "hello"};
  claude.args.insert(claude.args.end(), setup->extra_args.begin(), setup->extra_args.end());
  auto env = platform::current_environment();
  // The recorder's folder goes first so that it is found before a real nc; the rest of PATH stays
  // for the other programs the scripts need.
  env["PATH"] = bin.string() + ":" + env["PATH"];
  env["NC_LOG"] = log.string();
  env["VELQUIST_CLI"] = "claude";
  env["VELQUIST_SESSION_ID"] = session;
  claude.env = env;
  auto run = platform::run_process(claude);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0) << run->err;
  const auto sock = (home_ / ".velquist/notify.sock").string();
  EXPECT_EQ(read_text(log),
            "-U " + sock + "\n" + R"({"cli":"claude","event_type":"post_tool_use","session_id":")" + session +
                R"(","payload":{}})"
                "\n-U " +
                sock + "\n" + R"({"cli":"claude","event_type":"stop","session_id":")" + session +
                R"(","payload":{}})"
                "\n");
}

TEST_F(SessionHooksTest, TheScriptSendsOneJsonLineWhateverTheValuesHold) {
  auto written = write_notify_script();
  ASSERT_TRUE(written) << written.error().message;
  // Writing the script has already made .velquist, as the parent of its bin folder, so the socket
  // can be bound there.
  auto socket = listen_at(home_ / ".velquist/notify.sock");
  const auto bin = temp_.root() / "bin";
  fs::create_directories(bin);
  const auto log = temp_.root() / "nc.log";
  // Unlike the recorder in the test before, this one overwrites the log, so each case reads back
  // only its own line, and it leaves out the arguments.
  std::ofstream(bin / "nc") << "#!/bin/bash\ncat > \"$NC_LOG\"\n";
  fs::permissions(bin / "nc", fs::perms::owner_all);

  const struct {
    std::vector<std::string> args;
    std::string session;
    std::string cli;
    Json payload;
  } cases[] = {
      {{"stop"}, "3fa1c2d7", "claude", Json::object()},
      {{"stop", R"({"file":"a b"})"}, "s", "claude", Json{{"file", "a b"}}},
      {{"stop", ""}, "s", "claude", Json::object()},
      {{"post_tool_use", "[1,{}]"}, "a\"b\\c", "cur\"sor", Json::parse("[1,{}]")},
      {{"ev\"ent\ttab"}, "line\nbreak\x01\x1f end\n", "codex", Json::object()},
      {{}, "caf\xc3\xa9 & *?[x] $HOME `id`", "opencode", Json::object()},
  };
  // The values are chosen to break naive quoting: quotes and backslashes, a tab, line feeds and
  // control characters that JSON must escape, and `$HOME` and backquotes that the shell must not
  // expand. A missing or empty payload becomes {}, a missing event "unknown".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    platform::ProcessSpec launch;
    launch.program = "/bin/bash";
    launch.args = {written->string()};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    auto env = platform::current_environment();
    env["PATH"] = bin.string() + ":" + env["PATH"];
    env["NC_LOG"] = log.string();
    env["VELQUIST_CLI"] = c.cli;
    env["VELQUIST_SESSION_ID"] = c.session;
    launch.env = env;
    auto run = platform::run_process(launch);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    const std::string line = read_text(log);
    ASSERT_TRUE(line.ends_with("\n")) << line;
    // The first line feed must also be the last byte. The session id with two line feeds of its
    // own passes only if they are sent escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    // With exceptions turned off, bad JSON gives a discarded value, so the assertion below can
    // print the offending line.
    auto parsed = Json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["cli"], c.cli);
    EXPECT_EQ(parsed["event_type"], c.args.empty() ? "unknown" : c.args[0]);
    EXPECT_EQ(parsed["session_id"], c.session);
    // Compared as parsed values, so the spacing within the payload does not count.
    EXPECT_EQ(parsed["payload"], c.payload);
  }
}

TEST_F(SessionHooksTest, TheScriptIsSilentWithoutASocket) {
  auto written = write_notify_script();
  ASSERT_TRUE(written) << written.error().message;
  // The order matters: the plain file made in the second round stays in the shared HOME, so the
  // round without anything at that path has to come first.
  for (bool plain_file : {false, true}) {
    // A plain file where the socket would be is no socket either.
    if (plain_file) std::ofstream(home_ / ".velquist/notify.sock") << "x";
    for (std::vector<std::string> args : {std::vector<std::string>{"stop"}, std::vector<std::string>{}}) {
      platform::ProcessSpec launch;
      launch.program = "/bin/bash";
      launch.args = {written->string()};
      launch.args.insert(launch.args.end(), args.begin(), args.end());
      auto run = platform::run_process(launch);
      ASSERT_TRUE(run) << run.error().message;
      // Having nobody to notify counts as success: exit code 0 and nothing on either stream, with
      // or without an event name.
      EXPECT_EQ(run->exit_code, 0);
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(run->err, "");
    }
  }
}

}  // namespace
}  // namespace velquist::hooks

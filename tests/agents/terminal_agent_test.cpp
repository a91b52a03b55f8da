/*
 * Checks how a CLI is run inside a terminal session: the arguments it starts with, the catching of
 * its conversation id, and the bytes a user's message is turned into. The fixture tests start a
 * fake CLI in a PTY, send it turns, then check what the fake recorded and which events the
 * recorder saw. These arrive in their own time, so a test waits for a record or an event before it
 * looks at the outcome. The two plain tests run tables of inputs against the argument and message
 * builders and need no PTY.
 */
#include <filesystem>
#include <fstream>

#include "agent_test_support.h"
#include "agents/cli_args.h"
#include "agents/message.h"
#include "agents/terminal_agents.h"
#include "agents/transcript_reader.h"
#include "agents/transcripts.h"

namespace velquist::agents::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(TerminalArgs, PerCliNewAndResumed) {
  // The folder name holds a double quote so that the codex case shows it escaped: a"b must appear
  // as a\"b inside the quoted key of the projects setting, while -C and --workspace take the path
  // unescaped.
  const std::string W = "/w/.velquist/worktrees/a\"b";
  const std::optional<std::string> none;
  const Args codex_tail = {"--no-daemon", "-c",
                           R"(projects={"/w/.velquist/worktrees/a\"b"={trust_level="trusted"}})", "-c",
                           R"(notice.model_migrations={"gpt-5.5"="gpt-6-sol","gpt-5.6-sol"="gpt-6-sol",)"
                           R"("gpt-5.6-terra"="gpt-6-sol","gpt-5.6-luna"="gpt-6-luna"})"};
  auto codex = [&](Args head) {
    head.insert(head.end(), codex_tail.begin(), codex_tail.end());
    return head;
  };
  // An unset model adds no flag, but an empty one is passed on: claude gets --model and an empty
  // argument. For opencode the bare gpt-4o is dropped, while openai/gpt-4o goes through. cursor
  // resumes with --continue, which carries no id, so S appears nowhere in its arguments.
  struct Case {
    const char* cli;
    std::optional<std::string> model;
    std::optional<std::string> resume;
    Args want;
  } cases[] = {
      {"claude", none, none, {}},
      {"claude", none, "S", {"--resume", "S"}},
      {"claude", "", none, {"--model", ""}},
      {"codex", "gpt-5.2", none, codex({"-C", W, "-m", "gpt-5.2"})},
      {"codex", "gpt-5.2", "S", codex({"resume", "S", "-C", W, "-m", "gpt-5.2"})},
      {"cursor", none, "S", {"--continue", "--workspace", W}},
      {"cursor", "m", none, {"--workspace", W, "--model", "m"}},
      {"opencode", "gpt-4o", none, {}},
      {"opencode", "openai/gpt-4o", "S", {"--session", "S", "--model", "openai/gpt-4o"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_terminal_args(c.cli, W, c.model, c.resume), c.want)
        << c.cli << " " << c.resume.value_or("new");
  }
}

class TerminalAgent : public AgentTest {
 protected:
  TerminalAgentRequest terminal(std::string cli, platform::EnvMap env = {},
                                std::optional<std::string> resume = std::nullopt) const {
    return {.workstream_id = "ws-t",
            .agent_cli = std::move(cli),
            .worktree_path = worktree_.string(),
            .cli_session_id = std::move(resume),
            .env = std::move(env)};
  }
  // Scans the recorded events from the start on each check and stops waiting once one matches the
  // session. An empty result means that no exit was seen within the recorder's time limit, so
  // comparing it with 0 fails.
  std::optional<int> wait_pty_exit(const std::string& id) {
    std::optional<int> code;
    recorder_.wait_for([&](const auto& all) {
      for (const auto& e : all) {
        if (e.name == "pty-exit" && e.payload["sessionId"] == id)
          code = e.payload["exitCode"].template get<int>();
      }
      return code.has_value();
    });
    return code;
  }
  // Matches by workstream, not by PTY session; if two captures for ws-t are recorded by then, the
  // later one wins. With a limit of 0ms it is a look at what has been recorded so far.
  std::optional<std::string> wait_captured(std::chrono::milliseconds limit = 30s) {
    std::optional<std::string> id;
    recorder_.wait_for(
        [&](const auto& all) {
          for (const auto& e : all) {
            if (e.name == "session-id-captured" && e.payload["workstreamId"] == "ws-t")
              id = e.payload["cliSessionId"].template get<std::string>();
          }
          return id.has_value();
        },
        limit);
    return id;
  }
};

TEST_F(TerminalAgent, StartsTheCliAndCatchesItsConversationIdOnceTheUserTypes) {
  // The id is kept before it is announced: a page that misses the event finds it kept.
  std::vector<std::string> kept;
  auto keep = [&](const std::string& workstream_id, const std::string& cli_session_id) {
    EXPECT_FALSE(wait_captured(0ms)) << "announced before it was kept";
    kept = {workstream_id, cli_session_id};
  };
  auto id = spawn_terminal_agent({.workstream_id = "ws-t",
                                  .agent_cli = "claude",
                                  .worktree_path = worktree_.string(),
                                  .env = {{"VELQUIST_SESSION_ID", "mine"}, {"HUSKY", "1"}},
                                  .model = "opus"},
                                 app_, *ptys_, keep);
  ASSERT_TRUE(id) << id.error().message;
  const Json record = fake_records(1).back();
  EXPECT_EQ(record["mode"], "terminal");
  EXPECT_EQ(record["argv"], Json({"--model", "opus"}));
  EXPECT_EQ(record["cwd"], worktree_.string());
  // Passed through as given; nothing of the headless set is added.
  EXPECT_EQ(record["env"]["VELQUIST_SESSION_ID"], "mine");
  EXPECT_EQ(record["env"]["HUSKY"], "1");
  EXPECT_FALSE(record["env"].contains("VELQUIST_CLI"));

  // claude writes its transcript only with the first turn, whenever the user sends it.
  ASSERT_TRUE(agent_send_message(*id, "hello", {}, std::nullopt, *ptys_));
  // The wait has to come before the check of kept: the callback fills kept before the event goes
  // out, so once the event is seen both values are there.
  EXPECT_EQ(wait_captured(), record["cliSessionId"].get<std::string>());
  EXPECT_EQ(kept, (std::vector<std::string>{"ws-t", record["cliSessionId"].get<std::string>()}));
  const fs::path projects = home_.home() / ".claude" / "projects";
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(projects))
    folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{claude_project_folder_name(worktree_.string())});
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
  EXPECT_EQ(wait_pty_exit(*id), 0);
  EXPECT_TRUE(lines_of(*id).empty()) << "a terminal agent sends no session events";
}

TEST_F(TerminalAgent, CatchesACodexRolloutInItsHomeAndResumesIt) {
  // A home outside the default place: the same env goes to the spawn and to
  // transcript_dir_for_cli, so both must follow CODEX_HOME for the rollout to be found.
  const fs::path codex_home = home_.root() / "codex-home";
  const platform::EnvMap env = {{"CODEX_HOME", codex_home.string()}};
  auto id = spawn_terminal_agent(terminal("codex", env), app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(agent_send_message(*id, "first", {}, std::nullopt, *ptys_));
  const auto captured = wait_captured();
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, fake_records(1).back()["cliSessionId"]);
  EXPECT_TRUE(fs::exists(*transcript_dir_for_cli("codex", worktree_.string(), env)));
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
  EXPECT_EQ(wait_pty_exit(*id), 0);

  // The first run has exited by now; emptying the records makes sure that back() below is the
  // resumed run's and not the first one's.
  clear_fake_records();
  auto resumed = spawn_terminal_agent(terminal("codex", env, *captured), app_, *ptys_);
  ASSERT_TRUE(resumed) << resumed.error().message;
  const Json again = fake_records(1).back();
  // Only the first four arguments are compared, because the codex settings that TerminalArgs
  // spells out follow them. The list must hold at least four for begin() + 4 to be valid.
  EXPECT_EQ(Args(again["argv"].begin(), again["argv"].begin() + 4),
            (Args{"resume", *captured, "-C", worktree_.string()}));
  EXPECT_EQ(again["cliSessionId"], *captured);
  ASSERT_TRUE(ptys_->find(*resumed)->write("/exit\r"));
}

TEST_F(TerminalAgent, CatchesAnOpencodeConversationInItsDatabaseAndResumesIt) {
  auto id = spawn_terminal_agent(terminal("opencode"), app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(agent_send_message(*id, "first", {}, std::nullopt, *ptys_));
  const auto captured = wait_captured();
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, fake_records(1).back()["cliSessionId"]);
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
  EXPECT_EQ(wait_pty_exit(*id), 0);
  // What learning mode reads of it: a conversation without tool calls has none.
  auto actions = read_transcript_actions("opencode", worktree_.string(), *captured, 0);
  ASSERT_TRUE(actions) << actions.error().message;
  // Element 1 is the next offset, which for opencode counts the parts of the conversation: read
  // from 0, one sent turn ends at 2.
  EXPECT_EQ((*actions)[1], 2);

  clear_fake_records();
  auto resumed = spawn_terminal_agent(terminal("opencode", {}, *captured), app_, *ptys_);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(fake_records(1).back()["argv"], Json({"--session", *captured}));
  ASSERT_TRUE(ptys_->find(*resumed)->write("/exit\r"));
  EXPECT_EQ(wait_pty_exit(*resumed), 0);
}

TEST_F(TerminalAgent, RefusesInTheRightOrder) {
  const std::string gone = (home_.root() / "gone").string();
  // This request also spells the CLI with a capital, yet the message must be about the folder,
  // which is looked at first.
  auto missing = spawn_terminal_agent({.workstream_id = "ws-t", .agent_cli = "Claude", .worktree_path = gone},
                                      app_, *ptys_);
  EXPECT_EQ(missing.error().message, "Worktree path does not exist: " + gone);
  auto unsupported = spawn_terminal_agent(terminal("cursor-agent"), app_, *ptys_);
  EXPECT_EQ(unsupported.error().message, "Unsupported CLI for terminal mode: cursor-agent");
  // A refused start must leave no PTY session behind.
  EXPECT_TRUE(ptys_->ids().empty());
}

TEST_F(TerminalAgent, DeliversAMessageAsOnePastedTurn) {
  auto id = spawn_terminal_agent(terminal("claude"), app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  const fs::path image = home_.root() / "shot.png";
  // The length is given because the bytes include a zero: 10 bytes are written, where a plain C
  // string would stop after 8. The temporary stream closes at the end of the statement, so the
  // file is complete before the message is sent.
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::vector<AttachmentPayload> attachments = {{"/tmp/notes.txt", "text/plain", false},
                                                      {image.string(), "image/png", true}};
  ASSERT_TRUE(agent_send_message(*id, "Fix \"this\"\nplease", attachments, std::nullopt, *ptys_));

  ASSERT_TRUE(eventually([&] { return !fake_records(1).back()["inputs"].empty(); }));
  const Json input = fake_records(1).back()["inputs"][0];
  // With no CLI named, the files are written as @ paths in their given order, then the prompt. The
  // line break has to survive inside inputs[0]; taken as Enter, it would split the prompt into two
  // turns.
  EXPECT_EQ(input["text"], "@/tmp/notes.txt @" + image.string() + " Fix \"this\"\nplease");
  EXPECT_EQ(input["pasted"], true);
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
}

// codex and opencode take an image only as a paste of its bare path: it reaches the fake (which
// attaches as they do) as an image of the turn, the text file as a path in its text.
TEST_F(TerminalAgent, DeliversImagesAsTheirCliAttachesThem) {
  const fs::path image = home_.root() / "shot.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::vector<AttachmentPayload> attachments = {{"/tmp/notes.txt", "text/plain", false},
                                                      {image.string(), "image/png", true}};
  for (const char* cli : {"codex", "opencode"}) {
    clear_fake_records();
    auto id = spawn_terminal_agent(terminal(cli), app_, *ptys_);
    ASSERT_TRUE(id) << id.error().message;
    // Here the CLI is named, which picks the bare-path form for images instead of the @ form.
    ASSERT_TRUE(agent_send_message(*id, "look", attachments, std::string(cli), *ptys_)) << cli;
    ASSERT_TRUE(eventually([&] { return !fake_records(1).back()["inputs"].empty(); })) << cli;
    const Json input = fake_records(1).back()["inputs"][0];
    EXPECT_EQ(input["images"], Json({image.string()})) << cli;
    EXPECT_NE(input["text"].get<std::string>().find("/tmp/notes.txt look"), std::string::npos)
        << input.dump();
    EXPECT_EQ(input["text"].get<std::string>().find("@"), std::string::npos) << input.dump();
    auto session = ptys_->take(*id);
    ASSERT_TRUE(session);
    session->release();
  }
}

TEST(UserMessage, TurnsAndFailures) {
  const fs::path image = fs::temp_directory_path() / "velquist-user-message.png";
  // The image must exist until the table has run, since an image that cannot be read makes the
  // build fail. The text file is not created here, as only its path goes into the message.
  std::ofstream(image, std::ios::binary) << "\x89PNG";
  const std::string I = image.string();
  const AttachmentPayload text{"/tmp/a.txt", "text/plain", false};
  const AttachmentPayload png{I, "image/png", true};
  // A message is a bracketed paste, from ESC[200~ to ESC[201~, then a carriage return that submits
  // it; an empty prompt still gives the empty pair. A path with a space is put in quotes, after
  // the @ for claude. In the last case the typed ESC and the 0x03 are dropped and CR LF turns into
  // LF, which leaves a[201~b, a line break and c, so the one real end marker is the builder's own.
  struct Case {
    const char* cli;
    std::string prompt;
    std::vector<AttachmentPayload> attachments;
    std::string want;
  } cases[] = {
      {"claude", "", {}, "\x1b[200~\x1b[201~\r"},
      {"claude", "", {text}, "\x1b[200~@/tmp/a.txt\x1b[201~\r"},
      {"claude",
       "look",
       {{"/tmp/my notes.txt", "text/plain", false}},
       "\x1b[200~@\"/tmp/my notes.txt\" look\x1b[201~\r"},
      {"claude", "look", {text, png}, "\x1b[200~@/tmp/a.txt @" + I + " look\x1b[201~\r"},
      // codex and opencode attach an image only when its bare path is a paste of its own; other
      // files are named for the model to read.
      {"codex", "look", {text, png}, "\x1b[200~" + I + "\x1b[201~\x1b[200~/tmp/a.txt look\x1b[201~\r"},
      {"opencode",
       "",
       {png, png},
       "\x1b[200~" + I + "\x1b[201~\x1b[200~" + I + "\x1b[201~\x1b[200~\x1b[201~\r"},
      {"opencode",
       "",
       {{"/tmp/my notes.txt", "text/plain", false}},
       "\x1b[200~\"/tmp/my notes.txt\"\x1b[201~\r"},
      // Nothing typed can end the paste early or press keys of its own.
      {"claude", "a\x1b[201~b\r\nc\x03", {}, "\x1b[200~a[201~b\nc\x1b[201~\r"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*build_agent_user_message(c.prompt, c.attachments, c.cli), c.want) << c.cli << " " << c.prompt;
  for (const char* cli : {"claude", "codex"}) {
    auto missing = build_agent_user_message("p", {{"/nonexistent/x.png", "image/png", true}}, cli);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Failed to read attachment /nonexistent/x.png: No such file or directory");
  }
  fs::remove(image);
}

TEST_F(TerminalAgent, SendingToAnUnknownSessionFails) {
  auto got = agent_send_message("nope", "hi", {}, std::nullopt, *ptys_);
  EXPECT_EQ(got.error().message, "PTY session not found: nope");
}

}  // namespace
}  // namespace velquist::agents::testing

#include <filesystem>

#include "agent_test_support.h"
#include "agents/cli_args.h"
#include "agents/message.h"
#include "agents/terminal_agents.h"
#include "agents/transcripts.h"

namespace velquist::agents::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(TerminalArgs, PerCliNewAndResumed) {
  const std::string W = "/w";
  const std::optional<std::string> none;
  struct Case {
    const char* cli;
    std::optional<std::string> model;
    std::optional<std::string> resume;
    Args want;
  } cases[] = {
      {"claude", none, none, {"--input-format", "stream-json", "--verbose"}},
      {"claude", none, "S", {"--resume", "S", "--input-format", "stream-json", "--verbose"}},
      {"claude", "", none, {"--input-format", "stream-json", "--model", "", "--verbose"}},
      {"codex", "gpt-5.2", none, {"-C", W, "-m", "gpt-5.2"}},
      {"codex", "gpt-5.2", "S", {"resume", "S", "-C", W, "-m", "gpt-5.2"}},
      {"cursor", none, "S", {"--continue", "--workspace", W}},
      {"cursor", "m", none, {"--workspace", W, "--model", "m"}},
      {"opencode", "gpt-4o", none, {}},
      {"opencode", "openai/gpt-4o", "S", {"--model", "openai/gpt-4o"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_terminal_args(c.cli, W, c.model, c.resume), c.want)
        << c.cli << " " << c.resume.value_or("new");
  }
}

class TerminalAgent : public AgentTest {
 protected:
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

TEST_F(TerminalAgent, StartsTheCliAndCatchesItsConversationId) {
  auto id = spawn_terminal_agent("ws-t", "claude", worktree_.string(),
                                 {{"VELQUIST_SESSION_ID", "mine"}, {"HUSKY", "1"}}, "opus", app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  const Json record = fake_records(1).back();
  EXPECT_EQ(record["mode"], "terminal");
  EXPECT_EQ(record["argv"], Json({"--input-format", "stream-json", "--model", "opus", "--verbose"}));
  EXPECT_EQ(record["cwd"], worktree_.string());
  // Passed through as given; nothing of the headless set is added.
  EXPECT_EQ(record["env"]["VELQUIST_SESSION_ID"], "mine");
  EXPECT_EQ(record["env"]["HUSKY"], "1");
  EXPECT_FALSE(record["env"].contains("VELQUIST_CLI"));

  EXPECT_EQ(wait_captured(), record["cliSessionId"].get<std::string>());
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
  EXPECT_EQ(wait_pty_exit(*id), 0);
  EXPECT_TRUE(lines_of(*id).empty()) << "a terminal agent sends no session events";
}

TEST_F(TerminalAgent, ResumesCodexAndRefusesInTheRightOrder) {
  auto id = resume_terminal_agent("ws-t", "codex", worktree_.string(), "S-1", {}, std::nullopt, app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(fake_records(1).back()["argv"], Json({"resume", "S-1", "-C", worktree_.string()}));

  const std::string gone = (home_.root() / "gone").string();
  auto missing = spawn_terminal_agent("ws-t", "Claude", gone, {}, std::nullopt, app_, *ptys_);
  EXPECT_EQ(missing.error().message, "Worktree path does not exist: " + gone);
  auto unsupported =
      spawn_terminal_agent("ws-t", "cursor-agent", worktree_.string(), {}, std::nullopt, app_, *ptys_);
  EXPECT_EQ(unsupported.error().message, "Unsupported CLI for terminal mode: cursor-agent");
  EXPECT_EQ(ptys_->ids().size(), 1u);
}

TEST_F(TerminalAgent, DeliversAUserMessageAsOneLine) {
  auto id = spawn_terminal_agent("ws-t", "claude", worktree_.string(), {}, std::nullopt, app_, *ptys_);
  ASSERT_TRUE(id) << id.error().message;
  const fs::path image = home_.root() / "shot.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::vector<AttachmentPayload> attachments = {{"/tmp/notes.txt", "text/plain", false},
                                                      {image.string(), "image/jpeg", true}};
  ASSERT_TRUE(agent_send_message(*id, "Fix \"this\"\nplease", attachments, app_));

  ASSERT_TRUE(eventually([&] { return !fake_records(1).back()["inputs"].empty(); }));
  const Json input = fake_records(1).back()["inputs"][0];
  EXPECT_EQ(
      input["text"],
      R"({"content":[{"text":"Attached file: /tmp/notes.txt","type":"text"},)"
      R"({"source":{"data":"iVBORw0KGgoA/w==","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
      R"({"text":"Fix \"this\"\nplease","type":"text"}],"type":"user"})");
  ASSERT_TRUE(ptys_->find(*id)->write("/exit\r"));
}

TEST(UserMessage, BlocksAndFailures) {
  EXPECT_EQ(*build_agent_user_message("", {}), "{\"content\":[],\"type\":\"user\"}\n");
  EXPECT_EQ(*build_agent_user_message("", {{"/tmp/a.txt", "text/plain", false}}),
            "{\"content\":[{\"text\":\"Attached file: /tmp/a.txt\",\"type\":\"text\"}],\"type\":\"user\"}\n");
  auto missing = build_agent_user_message("p", {{"/nonexistent/x.png", "image/png", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Failed to read attachment /nonexistent/x.png: No such file or directory");
}

TEST_F(TerminalAgent, SendingToAnUnknownSessionFails) {
  auto got = agent_send_message("nope", "hi", {}, app_);
  EXPECT_EQ(got.error().message, "PTY session not found: nope");
}

}  // namespace
}  // namespace velquist::agents::testing

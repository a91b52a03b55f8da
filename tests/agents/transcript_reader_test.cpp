/*
 * Checks the reading of tool actions out of stored conversations: JSON line files for claude and
 * codex, a database for opencode. A test puts records into a temporary home, reads from an offset
 * and compares the actions and the next offset, which a caller passes to the following read to get
 * just what is new. That offset is a byte position in a line file and a count of parts in the
 * database. Finding the right file or session for a conversation is tested too, since reading
 * depends on it.
 */
#include "agents/transcript_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agents/opencode_sessions.h"
#include "agents/transcripts.h"
#include "opencode_capture.h"
#include "support/temp_home.h"

namespace velquist::agents {
namespace {

namespace fs = std::filesystem;

class TranscriptReader : public velquist::testing::TempHomeTest {
 protected:
  TranscriptReader() { fs::create_directories(dir_); }
  // Binary mode keeps the bytes on disk equal to the text, which the offset checks rely on. The
  // temporary stream closes at the end of the statement, so a read that follows sees the text.
  void append(const std::string& text, const std::string& name = "conv.jsonl") {
    std::ofstream(dir_ / name, std::ios::app | std::ios::binary) << text;
  }
  // [kind, tool, content, path] of each action, and the new offset.
  std::pair<std::vector<std::vector<Json>>, std::uint64_t> read(std::uint64_t offset,
                                                                const char* cli = "claude") {
    auto got = read_transcript_actions(cli, worktree_, "S", offset);
    EXPECT_TRUE(got) << got.error().message;
    std::vector<std::vector<Json>> actions;
    // EXPECT_TRUE does not stop the function, so a failed read has to return here before its
    // result is used.
    if (!got) return {actions, 0};
    for (const auto& a : (*got)[0])
      actions.push_back({a["eventType"], a["toolName"], a["content"], a["filePath"]});
    return {actions, (*got)[1].get<std::uint64_t>()};
  }

  // Has to stay declared before dir_, whose initialiser uses it: members are initialised in the
  // order they are declared.
  std::string worktree_ = "/w/app";
  fs::path dir_ = *transcript_dir_for_cli("claude", worktree_);
  const std::string header_ = "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"S\"}\n";
};

TEST_F(TranscriptReader, TurnsToolUsesIntoActionsFromAnOffset) {
  // The field that becomes the content depends on the tool and its input: Grep shows its path src
  // rather than its pattern foo, and Glob, with no path, shows its pattern. The nameless call is
  // reported as unknown with empty content, and Write without input still counts as a file change,
  // with a null path. The text entry gives no action.
  const std::string tools = R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"},)"
                            R"({"type":"tool_use","name":"Read","input":{"file_path":"/w/a.ts"}},)"
                            R"({"type":"tool_use","name":"Edit","input":{"file_path":"/w/b.ts"}},)"
                            R"({"type":"tool_use","name":"Grep","input":{"pattern":"foo","path":"src"}},)"
                            R"({"type":"tool_use","name":"Glob","input":{"pattern":"*.md"}},)"
                            R"({"type":"tool_use","name":"Bash","input":{"command":")" +
                            std::string(100, 'c') +
                            R"("}},)"
                            R"({"type":"tool_use","input":{}},{"type":"tool_use","name":"Write"}]}})"
                            "\n";
  // The blank, space-only and non-JSON lines are skipped, yet their bytes count: the offset must
  // still come out as the file size.
  append(header_ + "\n   \nnot json\n" + tools);
  auto [actions, offset] = read(0);
  using A = std::vector<Json>;
  EXPECT_EQ(actions, (std::vector<A>{{"tool_call", "Read", "/w/a.ts", "/w/a.ts"},
                                     {"file_change", "Edit", "Edit", "/w/b.ts"},
                                     {"tool_call", "Grep", "src", "src"},
                                     {"tool_call", "Glob", "*.md", nullptr},
                                     {"tool_call", "Bash", std::string(77, 'c') + "...", nullptr},
                                     {"tool_call", "unknown", "", nullptr},
                                     {"file_change", "Write", "Write", nullptr}}));
  EXPECT_EQ(offset, fs::file_size(dir_ / "conv.jsonl"));

  // Nothing new: the same offset; a later line alone; an offset past the end (a replaced file).
  EXPECT_EQ(read(offset), (std::pair<std::vector<A>, std::uint64_t>{{}, offset}));
  append(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"path":"p"}}]}})"
      "\n");
  EXPECT_EQ(read(offset).first, (std::vector<A>{{"tool_call", "Read", "p", "p"}}));
  // An offset past the end comes back as it is, here 1073741824, and is not reported as an error.
  EXPECT_EQ(read(1 << 30).second, std::uint64_t{1} << 30);
}

TEST_F(TranscriptReader, AnUnfinishedLastLineCountsAndBadBytesStopTheRead) {
  // The cut-off record has no newline, yet the offset moves past it, so its beginning is not read
  // again once more text arrives.
  append(header_ + "{\"type\":\"assistant\",\"mess");
  auto [none, end] = read(0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(end, fs::file_size(dir_ / "conv.jsonl"));

  append("\n{\"bad\":\"\xff\"}\n");
  const auto bad_end = fs::file_size(dir_ / "conv.jsonl");
  append(R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Glob","input":{}}]}})"
         "\n");
  // end points at the newline that was added to close the cut-off line, so end + 1 starts exactly
  // at the bad record, whose 0xff byte is not valid UTF-8. The read stops there and returns the
  // offset behind that line, leaving the Glob call after it for the next read.
  auto [stopped, at] = read(end + 1);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(at, bad_end);  // just after the line that could not be read
  EXPECT_EQ(read(at).first.size(), 1u);
}

TEST_F(TranscriptReader, FindsTheFileByItsConversationId) {
  append("{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"other\"}\n", "a.jsonl");
  EXPECT_EQ(read_transcript_actions("claude", worktree_, "S", 0).error().message,
            "Transcript file not found");
  EXPECT_EQ(read_transcript_actions("cursor", worktree_, "S", 0).error().message,
            "Transcript file not found");
  // b.jsonl is found through the session_id in its first record, as its name says nothing of S.
  append(header_, "b.jsonl");
  EXPECT_EQ(find_transcript_file("claude", worktree_, "S"), dir_ / "b.jsonl");
  // claude names the file after the conversation, whose id its first record may not carry.
  append("{\"type\":\"file-history-snapshot\"}\n{\"type\":\"mode\",\"sessionId\":\"T\"}\n", "T.jsonl");
  EXPECT_EQ(find_transcript_file("claude", worktree_, "T"), dir_ / "T.jsonl");
}

TEST_F(TranscriptReader, ReadsWhatTheRealTuisWrote) {
  // Captured from claude 2.1 and codex 0.177 in a terminal, one file written by each.
  struct Case {
    const char* cli;
    const char* capture;
    const char* name;
    std::string id;
    std::vector<Json> change;
  } cases[] = {
      {"claude",
       "claude-tui-transcript.jsonl",
       "bac829dd-81e9-4779-8cc0-cde60e2a9aa6.jsonl",
       "bac829dd-81e9-4779-8cc0-cde60e2a9aa6",
       {"file_change", "Write", "Write", "/tmp/cx/th/repo/tui.txt"}},
      {"codex",
       "codex-tui-rollout.jsonl",
       "rollout-2026-12-16T02-38-57-01a27cb7-9a04-76d2-9221-501ea542e800.jsonl",
       "01a27cb7-9a04-76d2-9221-501ea542e800",
       {"file_change", "apply_patch", "apply_patch", "tui.txt"}},
  };
  const std::string repo = "/tmp/cx/th/repo";
  for (const auto& c : cases) {
    const fs::path dir = c.cli == std::string("claude") ? *transcript_dir_for_cli("claude", repo)
                                                        : temp_home_.home() / ".codex/sessions/2026/12/16";
    fs::create_directories(dir);
    fs::copy_file(fs::path(VELQUIST_FIXTURES_DIR) / "captures" / c.capture, dir / c.name);
    EXPECT_EQ(read_session_id(dir / c.name, c.cli), c.id) << c.cli;
    auto got = read_transcript_actions(c.cli, repo, c.id, 0);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::vector<Json>> actions;
    for (const auto& a : (*got)[0])
      actions.push_back({a["eventType"], a["toolName"], a["content"], a["filePath"]});
    // The full list is compared, so each capture must give this one change and nothing else. The
    // claude path is absolute, the codex one relative.
    EXPECT_EQ(actions, std::vector<std::vector<Json>>{c.change}) << c.cli;
  }
}

TEST_F(TranscriptReader, ReadsACodexRolloutOfAnyDay) {
  // Records as codex 0.177 keeps them; the conversation began on an earlier day.
  const fs::path day = temp_home_.home() / ".codex" / "sessions" / "2026" / "01" / "31";
  fs::create_directories(day);
  // The doubled backslashes keep the line breaks as escapes inside the JSON string. One patch that
  // names two files gives two actions, one for each file.
  const std::string patch =
      "*** Begin Patch\\n*** Add File: a.txt\\n+hi\\n*** Update File: src/b.ts\\n*** End Patch";
  // ls -la is recorded twice, as a function_call and as a completed item, and must come out as one
  // action. The shell call drops its bash -lc wrapper and shows git status. The start, message and
  // output records give nothing. The arguments of a function_call are themselves JSON text inside
  // a string, so they need a second parse.
  std::ofstream(day / "rollout-2026-01-31T23-59-58-S.jsonl")
      << R"({"timestamp":"t","type":"session_meta","payload":{"id":"S","cwd":"/w/app"}})"
         "\n"
      << R"({"type":"event_msg","payload":{"type":"task_started"}})"
         "\n"
      << R"({"type":"response_item","payload":{"type":"message","role":"user","content":[]}})"
         "\n"
      << R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls -la\"}"}})"
         "\n"
      << R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"CommandExecution","command":["/bin/bash","-lc","ls -la"]}}})"
         "\n"
      << R"({"type":"response_item","payload":{"type":"function_call_output","output":"x"}})"
         "\n"
      << R"({"type":"response_item","payload":{"type":"local_shell_call","action":{"command":["bash","-lc","git status"]}}})"
         "\n"
      << R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":")"
      << patch << "\"}}\n"
      << R"({"type":"response_item","payload":{"type":"function_call","name":"view_image","arguments":"{\"path\":\"/w/p.png\"}"}})"
         "\n";
  using A = std::vector<Json>;
  EXPECT_EQ(read(0, "codex").first, (std::vector<A>{{"tool_call", "Bash", "ls -la", nullptr},
                                                    {"tool_call", "Bash", "git status", nullptr},
                                                    {"file_change", "apply_patch", "apply_patch", "a.txt"},
                                                    {"file_change", "apply_patch", "apply_patch", "src/b.ts"},
                                                    {"tool_call", "view_image", "/w/p.png", "/w/p.png"}}));
}

TEST_F(TranscriptReader, CodexCommandsAreBashActions) {
  const fs::path codex = *transcript_dir_for_cli("codex", worktree_);
  fs::create_directories(codex);
  // Another record shape: the id sits at the top level of the first record, and the file name does
  // not carry it. A command given as one string is kept whole, wrapper included, while the list
  // form is reduced to its last part, pwd.
  std::ofstream(codex / "rollout.jsonl")
      << "{\"type\":\"session_meta\",\"id\":\"S\"}\n"
      << R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})"
         "\n"
      << R"({"type":"item.completed","item":{"type":"command_execution","command":"/bin/bash -lc \"ls\""}})"
         "\n"
      << R"({"type":"item.completed","item":{"type":"command_execution","command":["/bin/bash","-lc","pwd"]}})"
         "\n";
  EXPECT_EQ(read(0, "codex").first,
            (std::vector<std::vector<Json>>{{"tool_call", "Bash", "/bin/bash -lc \"ls\"", nullptr},
                                            {"tool_call", "Bash", "pwd", nullptr}}));
}

// A run stopped before opencode printed its id: its conversation is the newest of its folder
// that was not there when it started.
TEST_F(TranscriptReader, FindsTheConversationARunStartedInOpencodesDatabase) {
  using namespace velquist::agents::testing;
  const fs::path database = *transcript_dir_for_cli("opencode", worktree_) / kOpencodeDatabase;
  EXPECT_EQ(new_opencode_session(database, worktree_, {}), std::nullopt);  // no database yet
  auto db = open_opencode_db(database);
  // Loaded with false, the capture brings no session of its own, so ses_before is the only id that
  // known can hold.
  load_opencode_capture(db, worktree_, false);
  add_opencode_session(db, "ses_before", worktree_);
  const auto known = opencode_session_ids(database);
  EXPECT_EQ(known, std::set<std::string>{"ses_before"});
  EXPECT_EQ(new_opencode_session(database, worktree_, known), std::nullopt);
  // Neither the id that was known before nor a new one in another folder may be picked. The
  // trailing slash on the folder of ses_ours must not keep it from matching worktree_.
  add_opencode_session(db, "ses_elsewhere", "/tmp/another-folder");
  add_opencode_session(db, "ses_ours", worktree_ + "/");
  EXPECT_EQ(new_opencode_session(database, worktree_, known), "ses_ours");
}

TEST_F(TranscriptReader, ReadsAnOpencodeConversationFromItsDatabase) {
  using namespace velquist::agents::testing;
  const fs::path database = *transcript_dir_for_cli("opencode", worktree_) / kOpencodeDatabase;
  EXPECT_EQ(read_transcript_actions("opencode", worktree_, kCapturedOpencodeSession, 0).error().message,
            "Transcript file not found");
  auto db = open_opencode_db(database);
  load_opencode_capture(db, worktree_);
  // For opencode the file found is the database itself, and only if it holds the session asked
  // for.
  EXPECT_EQ(find_transcript_file("opencode", worktree_, kCapturedOpencodeSession), database);
  EXPECT_EQ(find_transcript_file("opencode", worktree_, "ses_other"), std::nullopt);
  EXPECT_FALSE(read_transcript_actions("opencode", worktree_, "ses_other", 0));

  // [kind, tool, content, path] of each action, and the next offset: a count of parts.
  auto read_from = [&](std::uint64_t offset) {
    auto got = read_transcript_actions("opencode", worktree_, kCapturedOpencodeSession, offset);
    EXPECT_TRUE(got) << got.error().message;
    std::vector<std::vector<Json>> actions;
    if (!got) return std::pair{actions, offset};
    for (const auto& a : (*got)[0])
      actions.push_back({a["eventType"], a["toolName"], a["content"], a["filePath"]});
    return std::pair{actions, (*got)[1].get<std::uint64_t>()};
  };
  // The real TUI's conversation: text, reasoning and step parts around one write.
  using A = std::vector<std::vector<Json>>;
  // The capture has 15 parts, of which one write is an action; the others are passed over but
  // counted.
  EXPECT_EQ(read_from(0),
            std::pair(A{{"file_change", "Write", "Write", worktree_ + "/tui.txt"}}, std::uint64_t{15}));
  EXPECT_EQ(read_from(15), std::pair(A{}, std::uint64_t{15}));

  // Reusing an id replaces the part, which is how prt_9999a goes from running to finished below.
  // The data is placed between single quotes in the SQL text, so it must not contain one. A failed
  // ASSERT_TRUE leaves just this lambda; the test goes on.
  auto add_part = [&](const std::string& id, const std::string& data) {
    auto done = db.exec("INSERT OR REPLACE INTO part VALUES ('" + id + "', 'msg_x', '" +
                        std::string(kCapturedOpencodeSession) + "', 1, 1, '" + data + "')");
    ASSERT_TRUE(done) << done.error().message;
  };
  const std::string bash =
      R"({"type":"tool","tool":"bash","state":{"status":"STATUS","input":{"command":"npm test"}}})";
  // Takes the text by value, so bash can be used again. STATUS must occur in it: replace throws
  // when find returns npos.
  auto with = [](std::string text, const std::string& status) {
    return text.replace(text.find("STATUS"), 6, status);
  };
  // The running bash call comes before the finished grep, so the read has to hold back both:
  // moving past bash would lose its action.
  add_part("prt_9999a", with(bash, "running"));
  add_part("prt_9999b",
           R"({"type":"tool","tool":"grep","state":{"status":"completed","input":{"pattern":"TODO"}}})");
  // A tool still running is read once it has finished, with what came after it.
  EXPECT_EQ(read_from(15), std::pair(A{}, std::uint64_t{15}));
  add_part("prt_9999a", with(bash, "error"));
  add_part(
      "prt_9999c",
      R"({"type":"tool","tool":"webfetch","state":{"status":"completed","input":{"url":"https://x.test"}}})");
  // An error counts as finished, so the three added parts are read at once and the offset goes
  // from 15 to 18. bash and grep take the names Bash and Grep, while webfetch keeps its own.
  EXPECT_EQ(read_from(15), std::pair(A{{"tool_call", "Bash", "npm test", nullptr},
                                       {"tool_call", "Grep", "TODO", nullptr},
                                       {"tool_call", "webfetch", "https://x.test", nullptr}},
                                     std::uint64_t{18}));
}

}  // namespace
}  // namespace velquist::agents

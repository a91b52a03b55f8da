/*
 * Starts agents through spawn_agent with fake CLI programs and checks both ends: what the child
 * received, read from the record the fake leaves (argv, environment, prompt, working directory),
 * and what is reported back, read as events under the session id. A test first scripts the fake
 * with set_run or set_scenario where its default turn won't do, then spawns. Most tests go through
 * run(), which clears old records, spawns, waits for the exit and answers the newest record. Tests
 * that must act on a live agent call spawn() and kill_agent themselves and wait for a sign from
 * the child first. Spawns within one test share the fixture's agent table, ptys, hooks and default
 * worktree, so an earlier run can affect a later one.
 */
#include "agents/spawn.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "agent_test_support.h"
#include "platform/child_env.h"
#include "platform/child_reaper.h"
#include "support/repo_builder.h"

namespace velquist::agents::testing {
namespace {

namespace fs = std::filesystem;

// Holds what a test may vary; the defaults let a case name only what differs. Designated
// initializers must follow the declaration order, so moving a field here breaks calls that name it
// together with its neighbours.
struct SpawnArgs {
  std::string cli = "claude";
  std::string prompt = "hi";
  platform::EnvMap env = {};
  std::vector<std::string> files = {};
  std::optional<std::string> model = std::nullopt;
  std::optional<std::string> effort = std::nullopt;
  bool continue_session = false;
  std::optional<std::string> worktree = std::nullopt;
};

class SpawnAgent : public AgentTest {
 protected:
  // The default id is made anew at each call, so two plain spawns never share a session by
  // accident. Pass an id to reuse a session, or to look up the events of a spawn that fails and so
  // answers no id.
  Result<std::string> spawn(const SpawnArgs& a, std::string session_id = platform::uuid_v4()) {
    return spawn_agent({.workstream_id = "ws-1",
                        .session_id = std::move(session_id),
                        .agent_cli = a.cli,
                        .worktree_path = a.worktree.value_or(worktree_.string()),
                        .prompt = a.prompt,
                        .env = a.env,
                        .continue_session = a.continue_session,
                        .context_files = a.files,
                        .model = a.model,
                        .effort = a.effort},
                       app_, agents_, ptys_, *hooks_, false);
  }
  // Spawns, waits for the exit and answers the start's record.
  Json run(const SpawnArgs& a, std::string* session_out = nullptr) {
    // Without this, a record from an earlier run in the same test could satisfy fake_records(1)
    // below.
    clear_fake_records();
    auto id = spawn(a);
    // The streamed message is evaluated only when the check fails, so error() is not read on a
    // successful result. ASSERT_TRUE cannot stand here: it returns without a value, and this
    // function answers a Json, hence the separate return.
    EXPECT_TRUE(id) << id.error().message;
    if (!id) return {};
    EXPECT_FALSE(wait_exit(*id).empty());
    if (session_out) *session_out = *id;
    auto records = fake_records(1);
    return records.empty() ? Json() : records.back();
  }
};

struct ArgvCase {
  const char* cli;
  // The executable that must have run, which is not always the name asked for: cursor starts a
  // program called agent.
  const char* program;
  std::vector<std::string> argv;  // with W for the worktree, D/a.txt/b.PNG for the context paths
};

class HeadlessArgv : public SpawnAgent, public ::testing::WithParamInterface<ArgvCase> {};

// Gives each CLI a folder, a text file and an image, then compares the start of its argv word for
// word with the row in the table below. A mismatch in order, or an extra option in between, fails
// the row.
TEST_P(HeadlessArgv, ReachesTheCli) {
  const auto& c = GetParam();
  const fs::path ctx = home_.root() / "ctx";
  fs::create_directories(ctx / "D");
  const std::string D = (ctx / "D").string(), A = (ctx / "a.txt").string(), B = (ctx / "b.PNG").string();
  // Each temporary stream closes at the end of its statement, so the files are complete on disk
  // before the agent starts.
  std::ofstream(A) << "notes";
  std::ofstream(B) << "png";
  std::vector<std::string> want;
  for (std::string arg : c.argv) {
    // The first pair spells out its type so that the bare braces after it convert to the same one.
    // One word may hold several marks, as "@<A>\n@<B>\ndo it" does, so every mark is tried on
    // every word. The search restarts from the front after each replacement and ends because the
    // paths put in hold no such mark.
    for (auto [from, to] : {std::pair{"<W>", worktree_.string()}, {"<D>", D}, {"<A>", A}, {"<B>", B}}) {
      for (auto at = arg.find(from); at != std::string::npos; at = arg.find(from))
        arg.replace(at, std::string_view(from).size(), to);
    }
    want.push_back(arg);
  }
  // Only claude gets a model and a continued session here, matching "--model M" and "--continue"
  // in its row; a follow-up gives codex and opencode other arguments, tested further down. The
  // effort goes to all four, yet only claude's row lists it, so the comparison also shows that the
  // others are started without it.
  const bool claude = std::string(c.cli) == "claude";
  const Json record = run({.cli = c.cli,
                           .prompt = "do it",
                           .files = {D, A, B},
                           .model = claude ? std::optional<std::string>("M") : std::nullopt,
                           .effort = "E",
                           .continue_session = claude});
  EXPECT_EQ(record["cli"], c.program);
  EXPECT_EQ(record["cwd"], worktree_.string());
  EXPECT_FALSE(record.contains("refused")) << record["refused"];
  EXPECT_TRUE(record["prompt"].get<std::string>().ends_with("do it")) << record["prompt"];
  auto argv = record["argv"].get<std::vector<std::string>>();
  // Has to stop the test: with fewer words than wanted, the range built on the next line would run
  // past the end of argv.
  ASSERT_GE(argv.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + want.size()), want);
  // Anything after is the hook set-up's, which only claude gets.
  if (argv.size() > want.size()) {
    EXPECT_EQ(argv[want.size()], "--settings");
  }
}

// The rows show how differently the same three paths travel. The image is named b.PNG, so its kind
// has to be recognised whatever the case of the extension. Codex takes it as an option, cursor as
// a remark in the prompt, claude as an @ mention. Cursor's row does not mention the folder, and
// opencode's holds no prompt, since that arrives on standard input. The lambda names each case
// after its CLI, which must stay unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cli, HeadlessArgv,
    ::testing::Values(ArgvCase{"claude",
                               "claude",
                               {"-p", "@<A>\n@<B>\ndo it", "--output-format", "stream-json", "--verbose",
                                "--dangerously-skip-permissions", "--model", "M", "--effort", "E",
                                "--continue", "--add-dir", "<D>"}},
                      ArgvCase{"codex",
                               "codex",
                               {"exec", "--dangerously-bypass-approvals-and-sandbox", "--skip-git-repo-check",
                                "--json", "--image", "<B>", "--add-dir", "<D>", "--",
                                "Read these attached files first:\n- <A>\n\ndo it"}},
                      ArgvCase{
                          "cursor",
                          "agent",
                          {"-p", "--output-format", "stream-json", "--force", "--trust", "--approve-mcps",
                           "--workspace", "<W>", "@<A>\n(attached image: <B>)\ndo it"}},
                      ArgvCase{"opencode",
                               "opencode",
                               {"run", "--format", "json", "--thinking", "--file", "<D>", "--file", "<A>",
                                "--file", "<B>"}}),
    [](const auto& info) { return std::string(info.param.cli); });

// Each fake prints its own format, and all must come out in one common form. Codex reports no cost
// line, so its output is followed directly by the exit.
TEST_F(SpawnAgent, EachCliStreamsItsTurnAsEvents) {
  const std::map<std::string, std::vector<std::string>> want = {
      {"claude",
       {"status:Session initialized", "output:Fake claude received: hello", "status:result:Cost: $0.0012"}},
      {"codex", {"output:Fake codex received: hello"}},
      {"cursor",
       {"status:Session initialized", "output:Fake cursor received: hello",
        "status:result:Completed in 1.2s"}},
      {"opencode", {"output:Fake opencode received: hello", "status:result:step completed ($0.0012)"}},
  };
  for (const auto& [cli, lines] : want) {
    std::string id;
    run({.cli = cli, .prompt = "hello"}, &id);
    auto got = lines_of(id);
    ASSERT_FALSE(got.empty()) << cli;
    // Counted and then removed rather than compared in place, because its position among the first
    // events is not fixed.
    EXPECT_EQ(std::count(got.begin(), got.end(), "status:started"), 1) << cli;
    std::erase(got, "status:started");
    auto expected = lines;
    expected.push_back("status:exited:0");
    EXPECT_EQ(got, expected) << cli;
  }
}

// The CLIs are protected in different ways. Claude and cursor see the prompt with a space in
// front, so the word no longer begins with a dash. Codex gets it unchanged but after "--", and
// opencode reads it from standard input. Changing how one of them takes its prompt means choosing
// again which way applies.
TEST_F(SpawnAgent, APromptStartingWithADashStaysAPrompt) {
  const std::string evil = "--mcp-config=/tmp/evil.json";
  struct Case {
    const char* cli;
    std::string prompt_seen;
  } cases[] = {{"claude", " " + evil}, {"codex", evil}, {"cursor", " " + evil}, {"opencode", evil}};
  for (const auto& c : cases) {
    const Json record = run({.cli = c.cli, .prompt = evil});
    EXPECT_EQ(record["prompt"], c.prompt_seen) << c.cli;
    // Bare only behind the end of the options.
    const auto argv = record["argv"].get<std::vector<std::string>>();
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (argv[i] == evil) {
        EXPECT_TRUE(i > 0 && argv[i - 1] == "--") << c.cli << " got the prompt as an option";
      }
    }
  }
}

TEST_F(SpawnAgent, OpencodeReadsThePromptAsWrittenFromItsStandardInput) {
  // opencode quotes every word of its command line that holds a space; what it reads from its
  // standard input reaches the model unchanged.
  const std::string prompt = "please edit the readme\nand say \"done\" -x 42";
  Json record = run({.cli = "opencode", .prompt = prompt});
  EXPECT_EQ(record["prompt"], prompt);
  // One word from the middle of the prompt is enough: it would be found whether the prompt had
  // been passed whole, quoted or split.
  for (const auto& arg : record["argv"]) EXPECT_EQ(arg.get<std::string>().find("readme"), std::string::npos);

  // Files without a word: opencode refuses to run without text, so it is asked to look at them.
  const std::string file = (home_.root() / "notes.txt").string();
  std::ofstream(file) << "notes";
  // A prompt of nothing but a space counts as no text. The 5 bytes expected below are the length
  // of "notes".
  record = run({.cli = "opencode", .prompt = " ", .files = {file}});
  EXPECT_EQ(record["prompt"], "See attached files");
  EXPECT_EQ(record["attachments"], Json::parse(R"([{"path":")" + file + R"(","exists":true,"bytes":5}])"));
}

// The spawn itself succeeds with a missing file; the path is handed on and the CLI is the one to
// complain. Its message becomes an error event, and the exit code 1 turns the last line from
// status to error.
TEST_F(SpawnAgent, AFileThatIsGoneFailsOpencodeAsTheRealOneDoes) {
  const std::string gone = (home_.root() / "gone.png").string();
  std::string id;
  const Json record = run({.cli = "opencode", .prompt = "look", .files = {gone}}, &id);
  EXPECT_EQ(record["attachments"], Json::parse(R"([{"path":")" + gone + R"(","exists":false}])"));
  auto lines = lines_of(id);
  std::erase(lines, "status:started");
  EXPECT_EQ(lines, (std::vector<std::string>{"error:Error: File not found: " + gone, "error:exited:1"}));
}

TEST_F(SpawnAgent, RunsWithTheSessionEnvironmentAndReportsItsEvents) {
  std::string id;
  // Two of these must lose to values the spawn sets itself: the session id becomes the real one
  // and HUSKY becomes 0. The other two must pass through, the key showing in the record only as
  // "<set>".
  const Json record = run({.env = {{"ANTHROPIC_API_KEY", "sk-secret"},
                                   {"VELQUIST_SESSION_ID", "forged"},
                                   {"HUSKY", "1"},
                                   {"CLAUDE_CONFIG_DIR", "/cfg"}}},
                          &id);
  const Json& env = record["env"];
  EXPECT_EQ(env["VELQUIST_SESSION_ID"], id);
  EXPECT_EQ(env["VELQUIST_CLI"], "claude");
  EXPECT_EQ(env["HUSKY"], "0");
  EXPECT_EQ(env["ANTHROPIC_API_KEY"], "<set>");
  EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/cfg");
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["PATH"], platform::login_shell_path());
  EXPECT_EQ(env["HOME"], home_.home().string());
  EXPECT_FALSE(env.contains("CURSOR_HOOKS_FILE"));

  auto lines = lines_of(id);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "status:started"), lines.end());
  std::erase(lines, "status:started");  // may come before or after the first output
  EXPECT_EQ(lines, (std::vector<std::string>{"status:Session initialized", "output:Fake claude received: hi",
                                             "status:result:Cost: $0.0012", "status:exited:0"}));
  const Json first = events_of(id).front();
  for (const char* key : {"filePath", "diff", "toolName", "model"}) EXPECT_TRUE(first[key].is_null()) << key;
  // The text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
}

TEST_F(SpawnAgent, PassesTheHookFilesAndStartsWithoutThemWhenTheyCannotBeWritten) {
  std::string id;
  Json record = run({.cli = "cursor"}, &id);
  // Cursor learns of its hooks through an environment variable, claude through a "--settings"
  // option at the end of its argv, so the two need separate checks.
  const auto hooks_file = hooks_->hooks_file_for(id);
  ASSERT_TRUE(hooks_file);
  EXPECT_EQ(record["env"]["CURSOR_HOOKS_FILE"], *hooks_file);
  record = run({.cli = "claude"}, &id);
  auto argv = record["argv"].get<std::vector<std::string>>();
  // Guards the index below: size() is unsigned, and subtracting 2 from a smaller size would wrap
  // round.
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[argv.size() - 2], "--settings");
  EXPECT_TRUE(fs::exists(argv.back()));

  // A file where the hook folder should be: the set-up fails, the agent still runs.
  fs::remove_all(home_.home() / ".velquist");
  // A plain file under the folder's name makes creating anything beneath it fail, whatever the
  // user's rights, so this works for root too.
  std::ofstream(home_.home() / ".velquist") << "in the way";
  record = run({.cli = "cursor"}, &id);
  EXPECT_FALSE(record["env"].contains("CURSOR_HOOKS_FILE"));
  EXPECT_EQ(wait_exit(id), "exited:0");
  record = run({.cli = "claude"}, &id);
  for (const auto& arg : record["argv"]) EXPECT_NE(arg, "--settings");
}

TEST_F(SpawnAgent, ReadsAwkwardlyWrittenOutput) {
  const Json init = {{"type", "system"}, {"subtype", "init"}};
  // A euro sign whose first byte is byte 8191 of the output.
  const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
  // The padding fills head up to 8190 bytes. In a line that opens with head, the sign's three
  // bytes are then bytes 8191 to 8193, on both sides of the 8192 mark, and a reader that decodes
  // block by block would damage it.
  const std::string big = std::string(8190 - head.size(), 'a') + "\xe2\x82\xac!";
  const Json big_line = {{"type", "assistant"},
                         {"message", {{"content", {{{"type", "text"}, {"text", big}}}}}}};
  // Each step breaks the tidy one-line-per-read case in another way: an object cut at two points,
  // one sent byte by byte, a CRLF ending, text that is not JSON, a very long line, and a last line
  // with no newline that must still be read at the exit. "Error: rate limited" becomes an error
  // event while "plain noise" leaves none. The exit code 3 is reported as exited:1.
  set_run({{"steps",
            {{{"split", init}, {"at", {5, 20}}},
             {{"bytewise", {{"type", "result"}, {"cost_usd", 1}}}},
             {{"crlf",
               {{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "crlf"}}}}}}}}},
             {{"raw", "Error: rate limited\nplain noise\n"}},
             {{"line", big_line}},
             {{"sleep", 100}},
             {{"noNewline", {{"type", "system"}, {"subtype", "init"}}}}}},
           {"exit", 3}});
  std::string id;
  run({}, &id);
  auto lines = lines_of(id);
  std::erase(lines, "status:started");
  EXPECT_EQ(lines, (std::vector<std::string>{"status:Session initialized", "status:result:Cost: $1.0000",
                                             "output:crlf", "error:Error: rate limited", "output:" + big,
                                             "status:Session initialized", "error:exited:1"}));
}

// A stream of token-sized deltas may reach the page joined into fewer events, but its text arrives
// whole and in order, and a tool call keeps its place between the two runs of text.
TEST_F(SpawnAgent, DeltaStreamsArriveWholeAndInOrder) {
  const auto delta = [](const std::string& text) {
    return Json{
        {"line", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
  };
  Json steps = Json::array();
  std::string first, second;
  // Words w0 to w149 go before the tool call and w150 to w299 after it, so a delta held back too
  // long or sent too early shows up in the wrong string.
  for (int i = 0; i < 300; ++i) {
    const std::string word = "w" + std::to_string(i) + " ";
    steps.push_back(delta(word));
    (i < 150 ? first : second) += word;
    if (i == 149) {
      steps.push_back(
          {{"line",
            {{"type", "assistant"},
             {"message",
              {{"content",
                {{{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "a.ts"}}}}}}}}}}});
    }
  }
  // The pause separates the last delta from the burst, so text arriving after a lull is checked as
  // well.
  steps.push_back({{"sleep", 50}});
  steps.push_back(delta("after a pause"));
  set_run({{"steps", steps}});
  std::string id;
  run({}, &id);
  // Starts with one empty run of text, and each tool call opens the next. One call must therefore
  // leave exactly two strings, however the deltas were joined into events.
  std::vector<std::string> texts{""};
  std::size_t tools = 0;
  for (const auto& e : events_of(id)) {
    if (e["eventType"] == "output") texts.back() += e["content"].get<std::string>();
    if (e["eventType"] == "tool_call") {
      ++tools;
      EXPECT_EQ(e["toolName"], "Read");
      texts.emplace_back();
    }
  }
  EXPECT_EQ(tools, 1u);
  EXPECT_EQ(texts, (std::vector<std::string>{first, second + "after a pause"}));
  EXPECT_EQ(lines_of(id).back(), "status:exited:0");
}

// run() returns once the exit is reported, which may be before the clean-up is done, so both
// tables are polled rather than checked once.
TEST_F(SpawnAgent, LeavesNoSessionBehindOnceExited) {
  std::string id;
  run({.cli = "codex"}, &id);
  EXPECT_TRUE(eventually([&] { return ptys_->find(id) == nullptr; }));
  EXPECT_TRUE(eventually([&] { return agents_->table.with([](auto& t) { return t.empty(); }); }));
}

TEST_F(SpawnAgent, KillEndsAStubbornAgentAndSparesTheOthers) {
  // The first agent ignores HUP and TERM, so neither of the gentler signals can end it. The second
  // is still asleep when the kill happens and must then finish its turn undisturbed.
  set_scenario({{"runs",
                 {{{"promptContains", "stubborn"},
                   {"steps",
                    {{{"ignore", {"HUP", "TERM"}}},
                     {{"background", 120}},
                     {{"raw", "ready\n"}},
                     {{"sleep", 600000}}}}},
                  {{"promptContains", "patient"},
                   {"steps", {{{"sleep", 1500}}, {{"line", {{"type", "system"}, {"subtype", "init"}}}}}}}}}});
  auto stubborn = spawn({.prompt = "stubborn"});
  auto patient = spawn({.prompt = "patient"});
  ASSERT_TRUE(stubborn && patient);
  // Waits for "ready", which is printed after the signals are set to be ignored. A kill sent
  // earlier could end the agent with its first signal and prove nothing.
  ASSERT_TRUE(recorder_.wait_for([&](const auto& all) {
    for (const auto& e : all) {
      if (e.name == "pty-output" && e.payload["sessionId"] == *stubborn) return true;
    }
    return false;
  }));
  // The two agents start independently, so the order of their records is not relied on and the pid
  // is found by its prompt.
  const auto records = fake_records(2);
  pid_t stubborn_pid = 0;
  for (const auto& r : records) {
    if (r["prompt"] == "stubborn") stubborn_pid = r["pid"].get<pid_t>();
  }
  // A pid of 0 would make the kill check below address the test's own process group.
  ASSERT_GT(stubborn_pid, 0);

  ASSERT_TRUE(kill_agent(*stubborn, *agents_, *ptys_));
  EXPECT_EQ(ptys_->find(*stubborn), nullptr);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie still counts as
  // existing, so this also requires the child to be reaped by the time kill_agent returns.
  EXPECT_NE(::kill(stubborn_pid, 0), 0) << "the agent outlived its kill";
  EXPECT_EQ(wait_exit(*patient), "exited:0");
  EXPECT_EQ(lines_of(*patient).size(), 3u);  // started, Session initialized, exited:0
  // An id never spawned, or one already gone, changes nothing.
  EXPECT_TRUE(kill_agent("never-spawned", *agents_, *ptys_));
  EXPECT_TRUE(kill_agent(*stubborn, *agents_, *ptys_));
}

TEST_F(SpawnAgent, ASecondSpawnUnderTheSameIdReplacesTheFirst) {
  set_run({{"promptContains", "first"}, {"steps", {{{"raw", "up\n"}}, {{"sleep", 600000}}}}});
  const std::string id = platform::uuid_v4();
  ASSERT_TRUE(spawn({.prompt = "first"}, id));
  // Reading the record makes sure the first agent is really running before it is replaced, and
  // keeps its pid for the check after.
  const pid_t first = fake_records(1).front()["pid"].get<pid_t>();
  ASSERT_TRUE(spawn({.prompt = "second"}, id));
  EXPECT_NE(::kill(first, 0), 0) << "the replaced agent still runs";
  // Both exits are reported; the first one's clean-up leaves the second's session alone.
  ASSERT_TRUE(eventually([&] {
    // Both exits arrive under the same id, so the lines are counted and their order is left open.
    auto lines = lines_of(id);
    return std::count(lines.begin(), lines.end(), "status:exited:0") == 1 &&
           std::count(lines.begin(), lines.end(), "error:exited:-1") == 1;  // ended by its hang-up
  }));
  EXPECT_TRUE(eventually([&] { return agents_->table.with([](auto& t) { return t.empty(); }); }));
  EXPECT_TRUE(eventually([&] { return ptys_->find(id) == nullptr; }));
}

TEST_F(SpawnAgent, RefusesWhatItCannotStart) {
  // The names must match exactly: the name of an executable is not accepted for its agent, and
  // neither is other capitalisation. These refusals leave no event, while the missing worktree
  // below is also reported as an error event with the same text as the answer.
  for (const char* cli : {"cursor-agent", "Claude"}) {
    const std::string id = platform::uuid_v4();
    auto got = spawn({.cli = cli}, id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, std::string("Unsupported agent CLI: ") + cli);
    EXPECT_TRUE(events_of(id).empty());
  }
  const fs::path gone = project_ / ".velquist" / "worktrees" / "gone";
  const std::string id = platform::uuid_v4();
  auto got = spawn({.worktree = gone.string()}, id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "Worktree directory does not exist: " + gone.string() + ". The worktree may have been removed.");
  EXPECT_EQ(lines_of(id), std::vector<std::string>{"error:" + got.error().message});
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(agents_->table.with([](auto& t) { return t.empty(); }));
}

TEST_F(SpawnAgent, FallsBackToCursorAgentAndNamesAgentWhenNeitherIsThere) {
  const fs::path agent = fake_bin() / "agent", backup = fake_root() / "agent.away";
  fs::rename(agent, backup);
  const Json record = run({.cli = "cursor"});
  EXPECT_EQ(record["cli"], "cursor-agent");
  fs::rename(fake_bin() / "cursor-agent", fake_root() / "cursor-agent.away");
  auto got = spawn({.cli = "cursor"});
  // Both programs are put back before the first ASSERT, because a failing one leaves the test at
  // once and would leave them moved away.
  fs::rename(fake_root() / "cursor-agent.away", fake_bin() / "cursor-agent");
  fs::rename(backup, agent);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Cannot find agent: 'cursor-agent' not found in PATH"))
      << got.error().message;
}

TEST_F(SpawnAgent, WritesTheCommitPolicyOnlyIntoAWorkstreamWorktree) {
  run({});
  std::ifstream policy(worktree_ / ".claude" / "CLAUDE.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(policy), {}), kCommitPolicy);
  // Pins the length of the policy text, so an edit that changes it has to be made here as well.
  EXPECT_EQ(kCommitPolicy.size(), 324u);

  // A folder of the user's own (the home folder of a scratch session) is left alone.
  run({.worktree = home_.home().string()});
  EXPECT_FALSE(fs::exists(home_.home() / ".claude"));

  // An existing file stays as it is.
  std::ofstream(worktree_ / ".claude" / "CLAUDE.md", std::ios::trunc) << "mine";
  run({});
  std::ifstream kept(worktree_ / ".claude" / "CLAUDE.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

TEST_F(SpawnAgent, KeepsTheCommitPolicyOutOfTheBranch) {
  velquist::testing::RepoBuilder repo(project_);
  repo.commit_file("src/cart.ts", "export const items = []\n", "first");
  const fs::path folder = project_ / ".velquist" / "worktrees" / "calm-fox";
  velquist::testing::RepoBuilder worktree = repo.add_worktree(folder, "velquist/calm-fox");
  run({.worktree = folder.string()});
  // Without this check the empty status below would also pass if no policy had been written at
  // all.
  ASSERT_TRUE(fs::exists(folder / ".claude" / "CLAUDE.md"));
  // What the agent would commit with `git add -A` holds none of it.
  EXPECT_EQ(worktree.git({"status", "--porcelain", "--untracked-files=all"}), "");

  // A folder with the user's own ignore file keeps it unchanged.
  const fs::path other = project_ / ".velquist" / "worktrees" / "own-rules";
  repo.add_worktree(other, "velquist/own-rules");
  fs::create_directories(other / ".claude");
  std::ofstream(other / ".claude" / ".gitignore") << "local.json\n";
  run({.worktree = other.string()});
  std::ifstream kept(other / ".claude" / ".gitignore");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "local.json\n");
}

TEST_F(SpawnAgent, ShowsWhatTheRealClisPrint) {
  struct Case {
    const char* cli;
    const char* capture;
    std::string last_event;
  } cases[] = {{"claude", "claude-p-write", "status:exited:0"},
               {"codex", "codex-exec-write", "status:exited:0"},
               {"opencode", "opencode-run-write", "status:exited:0"}};
  for (const auto& c : cases) {
    // Replays a captured turn in place of the scripted default. The edited file must be reported
    // with its full path in the worktree, and the reply and the clean exit must come through too.
    set_run({{"cli", c.cli}, {"steps", {{{"replay", c.capture}}}}});
    std::string id;
    run({.cli = c.cli, .prompt = "please create the file notes.txt"}, &id);
    const auto lines = lines_of(id);
    const std::string edit = (worktree_ / "notes.txt").string();
    const auto events = events_of(id);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const Json& e) {
      return e["filePath"] == edit;
    })) << c.cli;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "output:Wrote the file."), lines.end()) << c.cli;
    EXPECT_EQ(lines.back(), c.last_event) << c.cli;
  }
}

// Every run gets a new session id, so that id cannot be what links the second run to the first.
// The last two runs change only the folder, and the conversation is no longer found.
TEST_F(SpawnAgent, AFollowUpContinuesTheCliConversation) {
  struct Case {
    const char* cli;
    std::vector<std::string> resumed;  // <id>: the first run's conversation id
  } cases[] = {{"codex", {"exec", "resume", "<id>"}}, {"opencode", {"--session", "<id>"}}};
  for (const auto& c : cases) {
    const Json first = run({.cli = c.cli, .prompt = "first"});
    const std::string id = first["cliSessionId"];
    const Json second = run({.cli = c.cli, .prompt = "second", .continue_session = true});
    EXPECT_EQ(second["cliSessionId"], id) << c.cli;
    EXPECT_EQ(second["prompt"], "second") << c.cli;
    const auto argv = second["argv"].get<std::vector<std::string>>();
    std::vector<std::string> want = c.resumed;
    std::replace(want.begin(), want.end(), std::string("<id>"), id);
    // Looks for the words next to each other and in order, wherever they stand among the other
    // options.
    EXPECT_NE(std::search(argv.begin(), argv.end(), want.begin(), want.end()), argv.end()) << c.cli;
  }
  // Nothing known for this chat: codex takes the newest thread of the folder, opencode starts anew.
  const auto codex =
      run({.cli = "codex", .prompt = "p", .continue_session = true, .worktree = home_.home().string()});
  EXPECT_EQ(codex["argv"][1], "resume");
  EXPECT_EQ(codex["argv"][2], "--last");
  const auto opencode =
      run({.cli = "opencode", .prompt = "p", .continue_session = true, .worktree = home_.home().string()});
  for (const auto& arg : opencode["argv"]) EXPECT_NE(arg, "--session");
}

// Stopped before it printed a line, opencode has still stored its conversation: the follow-up
// resumes the one that run started in its folder, not a new one.
TEST_F(SpawnAgent, AnOpencodeStopBeforeItsIdStillLeavesTheFollowUpItsConversation) {
  // This run prints nothing, so no event can tell when to stop it. The file is written after the
  // conversation is stored, and its appearance is the sign that the kill may come.
  set_scenario(
      {{"runs",
        {{{"promptContains", "wait"},
          {"steps", {{{"opencodeSession", true}}, {{"writeFile", "begun.txt"}}, {{"sleep", 600000}}}}},
         {{"promptContains", "after"}}}}});
  clear_fake_records();
  auto stopped = spawn({.cli = "opencode", .prompt = "wait for stop"});
  ASSERT_TRUE(stopped) << stopped.error().message;
  ASSERT_TRUE(eventually([&] { return fs::exists(worktree_ / "begun.txt"); }));
  const std::string id = fake_records(1).back()["cliSessionId"];
  ASSERT_TRUE(kill_agent(*stopped, *agents_, *ptys_));
  EXPECT_NE(wait_exit(*stopped), "");
  const auto argv = run({.cli = "opencode", .prompt = "after", .continue_session = true})["argv"]
                        .get<std::vector<std::string>>();
  const std::vector<std::string> want = {"--session", id};
  EXPECT_NE(std::search(argv.begin(), argv.end(), want.begin(), want.end()), argv.end()) << Json(argv).dump();
}

TEST_F(SpawnAgent, APromptTooLongForTheCommandLineGoesThroughStandardInput) {
  // 5 + 204800 + 4 = 204809 bytes. Linux allows a single argument 131072 bytes including its
  // closing zero, hence the 131071 in the message below. Cursor is the one refused, while the
  // other three get the text on standard input.
  const std::string prompt = "long " + std::string(200 * 1024, 'x') + " end";
  for (const char* cli : {"claude", "codex", "opencode"}) {
    ::testing::internal::CaptureStderr();
    const Json record = run({.cli = cli, .prompt = prompt});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record["prompt"], prompt) << cli;
    // Checks that no piece of the prompt stayed behind in argv.
    for (const auto& arg : record["argv"]) EXPECT_LT(arg.get<std::string>().size(), 1024u) << cli;
    EXPECT_EQ(log.find(std::string(1024, 'x')), std::string::npos) << cli << ": the log holds the prompt";
    EXPECT_NE(log.find("on standard input"), std::string::npos) << cli;
  }
  const std::string id = platform::uuid_v4();
  auto refused = spawn({.cli = "cursor", .prompt = prompt}, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            fmt::format("Prompt too long for cursor: {} bytes, the limit is 131071 bytes", prompt.size()));

  // A prompt that fits stays on the command line; the log keeps only its beginning.
  const std::string fits = std::string(100 * 1024, 'y');
  ::testing::internal::CaptureStderr();
  const Json record = run({.cli = "cursor", .prompt = fits});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(record["prompt"], fits);
  // Together with the next check this fixes the cut at exactly 300 characters; the number in
  // brackets is the whole length, 100 * 1024.
  EXPECT_NE(log.find(std::string(300, 'y') + "... (102400 bytes)"), std::string::npos);
  EXPECT_EQ(log.find(std::string(301, 'y')), std::string::npos);
}

TEST_F(SpawnAgent, EndsARunThatLingersAfterItsTurn) {
  // The real claude now and then stays up after its result line.
  set_run({{"cli", "claude"},
           {"steps",
            {{{"line", {{"type", "result"}, {"subtype", "success"}, {"total_cost_usd", 0.25}}}},
             {{"sleep", 600000}}}}});
  std::string id;
  const Json record = run({}, &id);
  auto lines = lines_of(id);
  std::erase(lines, "status:started");
  // The run is ended from outside, yet it is reported as a clean exit because its result had
  // already arrived.
  EXPECT_EQ(lines, (std::vector<std::string>{"status:result:Cost: $0.2500", "status:exited:0"}));
  EXPECT_NE(::kill(record["pid"].get<pid_t>(), 0), 0);
}

TEST_F(SpawnAgent, ReportsTheSignalThatEndedTheAgent) {
  set_run({{"steps", {{{"signal", "KILL"}}}}});
  std::string id;
  run({.cli = "codex"}, &id);
  // An end by signal is shown as the negative signal number, here 9 for SIGKILL.
  EXPECT_EQ(lines_of(id).back(), "error:exited:-9");
}

TEST_F(SpawnAgent, KillEndsWhatTheAgentDetached) {
  // Makes this process adopt orphaned descendants, so the detached helper goes to it and not to
  // init when its parent dies.
  ASSERT_TRUE(platform::become_child_subreaper());
  set_run({{"steps", {{{"detach", 600}}, {{"raw", "ready\n"}}, {{"sleep", 600000}}}}});
  auto id = spawn({.cli = "codex"});
  ASSERT_TRUE(id);
  pid_t detached = 0;
  // The helper's pid may be added to the record after the record first appears, so the record is
  // read again until it is there.
  ASSERT_TRUE(eventually([&] {
    auto records = fake_records(1);
    if (records.empty() || !records.back().contains("detached")) return false;
    detached = records.back()["detached"].get<pid_t>();
    return true;
  }));
  // Shows the helper was alive before the kill; otherwise the last check could pass without the
  // kill doing anything.
  ASSERT_EQ(::kill(detached, 0), 0);
  ASSERT_TRUE(kill_agent(*id, *agents_, *ptys_));
  // A zombie counts as gone: it waits only for whoever reaps it.
  auto running = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text(std::istreambuf_iterator<char>(stat), {});
    // The stat line reads "pid (name) state ...", and the name may itself hold brackets or spaces,
    // so the last bracket is the one to go by. In "42 (a) b) S 1" the state S stands two
    // characters after it. Once the process is gone the file cannot be read, the text is empty,
    // and it counts as not running.
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
  };
  EXPECT_TRUE(eventually([&] { return !running(detached); })) << "the detached helper outlived the kill";
}

TEST_F(SpawnAgent, ClaudeAsRootIsToldItRunsInASandbox) {
  if (::geteuid() != 0) GTEST_SKIP() << "only as root";
  EXPECT_EQ(run({.cli = "claude"})["env"]["IS_SANDBOX"], "1");
}

// Decides from the path alone: exactly one name below .velquist/worktrees, with a closing slash
// allowed. The last path resolves to /p/x, so matching the text without regard to ".." would
// wrongly accept it.
TEST(WorkstreamWorktree, IsAFolderUnderVelquistWorktrees) {
  EXPECT_TRUE(is_workstream_worktree("/p/.velquist/worktrees/slug"));
  EXPECT_TRUE(is_workstream_worktree("/p/.velquist/worktrees/slug/"));
  EXPECT_FALSE(is_workstream_worktree("/home/u"));
  EXPECT_FALSE(is_workstream_worktree("/p/.velquist/worktrees"));
  EXPECT_FALSE(is_workstream_worktree("/p/.velquist/worktrees/slug/sub"));
  EXPECT_FALSE(is_workstream_worktree("/p/.velquist/worktrees/../../x"));
}

}  // namespace
}  // namespace velquist::agents::testing

/*
 * Checks how installed command-line agents are found on a search path and asked for their version.
 * Each test fills a temporary bin folder with small shell programs, passes that folder to
 * detect_clis_on with a time limit, and compares the returned entries, mostly through their JSON
 * form. Entries come back in a fixed order (claude, codex, cursor, opencode), so some tests pick
 * them by index. The last test also follows process ids through /proc, which ties it to Linux.
 */
#include "providers/cli_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "provider_test_support.h"
#include "runtime/agent_cli.h"
#include "support/temp_home.h"

namespace velquist::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_program;
using velquist::testing::TempDir;

std::string answer_of(const std::vector<CliInfo>& infos) {
  Json list = Json::array();
  for (const auto& info : infos) list.push_back(to_json(info));
  return list.dump();
}

// The state letter stands two characters after the closing parenthesis of the command name. That
// name may itself contain ')', hence the search from the end. A vanished process leaves the text
// empty and counts as ended, and so does a zombie ('Z'), which has exited but still has its /proc
// entry.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Polls every 10 ms and returns as soon as the process is gone, so the full limit is spent only on
// failure.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class CliDetection : public ::testing::Test {
 protected:
  fs::path bin(const char* name) const { return dir_.path() / "bin" / name; }
  std::string path() const { return (dir_.path() / "bin").string(); }
  TempDir dir_;
};

TEST_F(CliDetection, NothingInstalledGivesFourUnavailableEntriesInOrder) {
  fs::create_directories(dir_.path() / "bin");
  EXPECT_EQ(answer_of(detect_clis_on(path(), 5s)),
            R"([{"name":"claude","available":false,"version":null,"path":null},)"
            R"({"name":"codex","available":false,"version":null,"path":null},)"
            R"({"name":"cursor","available":false,"version":null,"path":null},)"
            R"({"name":"opencode","available":false,"version":null,"path":null}])");
}

// Three outcomes are kept apart: a failing probe gives a null version, a successful one that
// prints only blanks gives an empty string, and a byte that is not valid UTF-8 (octal 377) becomes
// U+FFFD so the JSON can still be written. With both Cursor programs present, agent is the one
// reported.
TEST_F(CliDetection, ReportsPathsAndTrimmedVersionsAndNullForAFailedProbe) {
  write_program(bin("claude"), "printf '  2.1.0 (Claude Code)\\n'");
  write_program(bin("codex"), "echo broken >&2; exit 1");
  write_program(bin("agent"), "printf '   \\n'");
  write_program(bin("cursor-agent"), "echo never-asked");
  write_program(bin("opencode"), "printf 'v\\377\\n'");
  const auto infos = detect_clis_on(path(), 5s);
  const std::string expected =
      R"x([{"name":"claude","available":true,"version":"2.1.0 (Claude Code)","path":")x" +
      bin("claude").string() + R"("},{"name":"codex","available":true,"version":null,"path":")" +
      bin("codex").string() + R"("},{"name":"cursor","available":true,"version":"","path":")" +
      bin("agent").string() +
      "\"},{\"name\":\"opencode\",\"available\":true,\"version\":\"v\xEF\xBF\xBD\",\"path\":\"" +
      bin("opencode").string() + R"("}])";
  EXPECT_EQ(answer_of(infos), expected);
}

TEST_F(CliDetection, CursorFallsBackToCursorAgentAndKeepsItsName) {
  write_program(bin("cursor-agent"), "echo 2025.1");
  const auto infos = detect_clis_on(path(), 5s);
  EXPECT_EQ(to_json(infos[2]).dump(), R"({"name":"cursor","available":true,"version":"2025.1","path":")" +
                                          bin("cursor-agent").string() + R"("})");
}

// Any one of a CLI's programs makes it available, under its own name and no other CLI's.
TEST_F(CliDetection, EachCliIsFoundByEachOfItsProgramsAlone) {
  const auto rows = runtime::agent_cli_rows();
  for (const auto& row : rows) {
    for (std::string_view program : row.programs) {
      if (program.empty()) continue;
      SCOPED_TRACE(program);
      // A fresh folder per program keeps those written in earlier rounds from being found as well.
      TempDir dir;
      const fs::path found = dir.path() / "bin" / program;
      write_program(found, "echo 1.0");
      const auto infos = detect_clis_on(found.parent_path().string(), 5s);
      ASSERT_EQ(infos.size(), rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool own = rows[i].cli == row.cli;
        EXPECT_EQ(infos[i].name, rows[i].name);
        EXPECT_EQ(infos[i].available, own) << rows[i].name;
        EXPECT_EQ(infos[i].path, own ? std::optional(found.string()) : std::nullopt) << rows[i].name;
        EXPECT_EQ(infos[i].version, own ? std::optional<std::string>("1.0") : std::nullopt) << rows[i].name;
      }
    }
  }
}

TEST_F(CliDetection, AHungVersionProbeIsEndedWithItsChildrenAndOnlyLosesTheVersion) {
  const fs::path pids = dir_.path() / "pids";
  // The probe leaves a child of its own behind and never answers.
  write_program(bin("codex"),
                "/bin/sleep 60 & echo $! > " + pids.string() + "; echo $$ >> " + pids.string() + "; wait");
  // Claude answers at once, which shows that the hung codex probe does not cost another entry its
  // version.
  write_program(bin("claude"), "echo 1.0");
  const auto infos = detect_clis_on(path(), 2s);
  EXPECT_EQ(infos[0].version, "1.0");
  EXPECT_TRUE(infos[1].available);
  EXPECT_EQ(infos[1].version, std::nullopt);
  std::ifstream in(pids);
  int pid = 0, count = 0;
  while (in >> pid) {
    ++count;
    // The kill is sent before the answer; a loaded machine may take a moment to carry it out.
    EXPECT_TRUE(gone_within(pid, 10s)) << pid;
  }
  // Without this count an empty or missing pid file would skip the loop and pass; the two ids are
  // the sleeping child and the probe's own shell.
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace velquist::providers

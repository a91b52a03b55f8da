#include "agents/session_watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "agents/opencode_sessions.h"
#include "agents/transcripts.h"
#include "opencode_capture.h"
#include "platform/fd.h"
#include "platform/uuid.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace velquist::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const WatcherTimings kQuick{.limit = 4000ms, .poll = 100ms, .settle = 50ms};

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// Sees a file of a folder being read: an open for reading ends in IN_CLOSE_NOWRITE, which the
// test's own writes never cause, so the watcher has looked at it.
class ReadsOf {
 public:
  explicit ReadsOf(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_.get(), dir.c_str(), IN_CLOSE_NOWRITE), 0);
  }

  bool seen(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return velquist::testing::eventually(
        [&] {
          alignas(inotify_event) char buf[4096];
          for (ssize_t got; (got = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < got;) {
              const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
              if (event->len > 0 && name == event->name) return true;
              at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
          }
          return false;
        },
        limit);
  }

 private:
  platform::Fd fd_;
};

class Watcher : public velquist::testing::TempHomeTest {
 protected:
  // Runs the watch while `act` plays the CLI's part in the transcript folder.
  std::optional<std::string> watch(const std::string& cli, const std::function<void(const fs::path&)>& act,
                                   const std::string& workstream = "ws-1") {
    const auto dir = *transcript_dir_for_cli(cli, worktree_);
    // Begun before the CLI acts, as the terminal agent's start does; nothing it writes after
    // that can be missed, however late the waiting thread gets going.
    auto begun = SessionWatch::begin(cli, worktree_);
    if (!begun) {
      ADD_FAILURE() << begun.error().message;
      return std::nullopt;
    }
    auto watching = std::async(std::launch::async, [&] { return begun->wait(events_, workstream, kQuick); });
    act(dir);
    return watching.get();
  }

  // The first record claude 2.1 writes, once the user has sent a first message.
  std::string claude_init(const std::string& id) {
    return R"({"type":"mode","mode":"normal","sessionId":")" + id + "\"}\n";
  }

  runtime::EventHub events_;
  std::string worktree_ = (temp_home_.root() / "proj" / ".velquist" / "worktrees" / "w1").string();
};

TEST_F(Watcher, CatchesANewTranscriptWrittenInPlaceOrRenamedIn) {
  const std::string a = platform::uuid_v4();
  EXPECT_EQ(watch("claude", [&](const fs::path& dir) { write(dir / (a + ".jsonl"), claude_init(a)); }), a);

  const std::string b = platform::uuid_v4();
  EXPECT_EQ(watch("claude",
                  [&](const fs::path& dir) {
                    write(dir / ".tmp-b", claude_init(b));
                    fs::rename(dir / ".tmp-b", dir / (b + ".jsonl"));
                  }),
            b);
}

TEST_F(Watcher, CatchesATranscriptWrittenBeforeTheWaitingThreadRuns) {
  // A CLI that writes its transcript as it starts, while the waiting thread is not yet running.
  auto begun = SessionWatch::begin("claude", worktree_);
  ASSERT_TRUE(begun) << begun.error().message;
  const std::string id = platform::uuid_v4();
  write(*transcript_dir_for_cli("claude", worktree_) / (id + ".jsonl"), claude_init(id));
  EXPECT_EQ(begun->wait(events_, "ws-1", kQuick), id);
}

TEST_F(Watcher, WaitsForTheFirstRecordAndIgnoresOtherFiles) {
  const std::string id = platform::uuid_v4();
  EXPECT_EQ(watch("claude",
                  [&](const fs::path& dir) {
                    write(dir / "x.json", claude_init("json"));
                    write(dir / "x.JSONL", claude_init("upper"));
                    write(dir / ".jsonl", claude_init("dot"));
                    ReadsOf reads(dir);
                    write(dir / (id + ".jsonl"), "");  // created empty, the record comes later
                    EXPECT_TRUE(reads.seen(id + ".jsonl")) << "the empty transcript was never read";
                    write(dir / (id + ".jsonl"), claude_init(id));
                  }),
            id);
}

TEST_F(Watcher, FollowsAFolderRemovedAndMadeAnew) {
  // Another claude starting in the same home removes the empty folder the watch made; the
  // terminal's claude then makes it again for its transcript.
  auto replace = [](const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  };
  const std::string a = platform::uuid_v4();
  EXPECT_EQ(watch("claude",
                  [&](const fs::path& dir) {
                    replace(dir);
                    write(dir / (a + ".jsonl"), claude_init(a));
                  }),
            a);

  // All of it done before the waiting thread first looks: the new folder's transcript is found
  // by listing it, no event of its own being left.
  auto begun = SessionWatch::begin("claude", worktree_);
  ASSERT_TRUE(begun) << begun.error().message;
  const auto dir = *transcript_dir_for_cli("claude", worktree_);
  replace(dir);
  const std::string b = platform::uuid_v4();
  write(dir / (b + ".jsonl"), claude_init(b));
  EXPECT_EQ(begun->wait(events_, "ws-2", kQuick), b);
}

TEST_F(Watcher, NeverTakesAFileThatWasThereBefore) {
  const auto dir = *transcript_dir_for_cli("claude", worktree_);
  fs::create_directories(dir);
  write(dir / "old.jsonl", "");
  EXPECT_EQ(watch("claude", [&](const fs::path& d) { write(d / "old.jsonl", claude_init("resumed")); }),
            std::nullopt);
}

TEST_F(Watcher, LeavesACodexRunOfAnotherFolderOrWorkstreamAlone) {
  auto meta = [](const std::string& id, const std::string& cwd) {
    return R"({"type":"session_meta","id":")" + id + R"(","cwd":")" + cwd + "\"}\n";
  };
  const std::string foreign = platform::uuid_v4(), ours = platform::uuid_v4();
  EXPECT_EQ(watch("codex",
                  [&](const fs::path& dir) {
                    ReadsOf reads(dir);
                    write(dir / "rollout-foreign.jsonl", meta(foreign, "/somewhere/else"));
                    EXPECT_TRUE(reads.seen("rollout-foreign.jsonl")) << "the foreign rollout was never read";
                    write(dir / "rollout-ours.jsonl", meta(ours, worktree_ + "/"));
                  }),
            ours);
  // The same conversation seen by another workstream's watcher (no folder in its record).
  const std::string shared = platform::uuid_v4();
  const std::string bare = R"({"type":"session_meta","id":")" + shared + "\"}\n";
  EXPECT_EQ(watch(
                "codex", [&](const fs::path& dir) { write(dir / "a.jsonl", bare); }, "ws-1"),
            shared);
  EXPECT_EQ(watch(
                "codex", [&](const fs::path& dir) { write(dir / "b.jsonl", bare); }, "ws-2"),
            std::nullopt);
}

TEST_F(Watcher, CatchesTheNewOpencodeConversationOfItsFolderInTheDatabase) {
  using namespace velquist::agents::testing;
  // opencode's database appears with its first conversation, and holds those of every folder.
  EXPECT_EQ(watch("opencode",
                  [&](const fs::path& dir) {
                    // (Whether the watcher has read it cannot be seen here: SQLite keeps a file
                    // of the process open while another connection of it uses the file.)
                    auto db = open_opencode_db(dir / kOpencodeDatabase);
                    load_opencode_capture(db, "/somewhere/else", false);
                    add_opencode_session(db, "ses_elsewhere", "/somewhere/else");
                    load_opencode_capture(db, worktree_ + "/");
                  }),
            kCapturedOpencodeSession);

  // A conversation of the folder that was there before (a resumed one) is never taken.
  auto db = open_opencode_db(*transcript_dir_for_cli("opencode", worktree_) / kOpencodeDatabase);
  add_opencode_session(db, "ses_before", worktree_);
  EXPECT_EQ(watch("opencode", [&](const fs::path&) { add_opencode_session(db, "ses_note", "/x"); }),
            std::nullopt);
  EXPECT_EQ(watch(
                "opencode", [&](const fs::path&) { add_opencode_session(db, "ses_new", worktree_); }, "ws-2"),
            "ses_new");
}

TEST_F(Watcher, ItsOwnLooksAtTheOpencodeDatabaseNeverWakeIt) {
  using namespace velquist::agents::testing;
  // opencode killed: its database with the log and index it left, and no connection open. The
  // first connection to open it resets the index file, a read-only one too; were that a change,
  // each look would bring the next while opencode starts (which may then find the file locked).
  const auto dir = *transcript_dir_for_cli("opencode", worktree_);
  if (const pid_t child = ::fork(); child == 0) {
    auto db = open_opencode_db(dir / kOpencodeDatabase);
    load_opencode_capture(db, "/somewhere/else");
    ::_exit(0);
  } else {
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(fs::exists(dir / (std::string(kOpencodeDatabase) + "-shm")));
  auto begun = SessionWatch::begin("opencode", worktree_);  // looks once
  ASSERT_TRUE(begun) << begun.error().message;
  ReadsOf reads(dir);
  EXPECT_EQ(begun->wait(events_, "ws-1", {.limit = 1500ms, .poll = 100ms, .settle = 20ms}), std::nullopt);
  EXPECT_FALSE(reads.seen(kOpencodeDatabase, 0ms));
}

TEST_F(Watcher, WatchesAsLongAsWantedAndNoLonger) {
  // No limit: a transcript may come long after the start, when the user first types.
  auto begun = SessionWatch::begin("claude", worktree_);
  ASSERT_TRUE(begun) << begun.error().message;
  std::atomic<bool> wanted = true;
  auto watching = std::async(std::launch::async, [&] {
    return begun->wait(events_, "ws-1", {.limit = std::nullopt, .poll = 50ms, .settle = 10ms},
                       [&] { return wanted.load(); });
  });
  write(*transcript_dir_for_cli("claude", worktree_) / "x.json", claude_init("not a transcript"));
  wanted = false;  // the session ended
  EXPECT_EQ(watching.get(), std::nullopt);
}

TEST(TranscriptFolders, WhereTheClisWriteThem) {
  velquist::testing::TempHome home;
  EXPECT_EQ(*transcript_dir_for_cli("claude", "/home/dev/app"),
            home.home() / ".claude" / "projects" / "-home-dev-app");
  EXPECT_EQ(*transcript_dir_for_cli("claude", "/w", {{"CLAUDE_CONFIG_DIR", "/cfg"}}), "/cfg/projects/-w");
  struct Case {
    std::string path, name;
  } names[] = {
      {"/home/dev/.velquist/worktrees/w.1", "-home-dev--velquist-worktrees-w-1"},
      {"/tmp/tx/wt/a_b c+d~\xc3\xa9", "-tmp-tx-wt-a-b-c-d--"},
      {"/x/\xf0\x9f\x98\x80", "-x---"},  // outside the BMP: two UTF-16 units
      {"/tmp/tx/wt/" + std::string(230, 'x'), "-tmp-tx-wt-" + std::string(189, 'x') + "-dvepte"},
  };
  for (const auto& c : names) EXPECT_EQ(claude_project_folder_name(c.path), c.name) << c.path;

  const auto codex = transcript_dir_for_cli("codex", "/x");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->parent_path().parent_path().parent_path(), home.home() / ".codex" / "sessions");
  EXPECT_EQ(transcript_dir_for_cli("codex", "/x", {{"CODEX_HOME", "/ch"}})
                ->parent_path()
                .parent_path()
                .parent_path(),
            "/ch/sessions");
  EXPECT_FALSE(transcript_dir_for_cli("cursor", "/x"));
  EXPECT_EQ(transcript_dir_for_cli("opencode", "/x"), home.data_home() / "opencode");
  EXPECT_EQ(transcript_dir_for_cli("opencode", "/x", {{"XDG_DATA_HOME", "/d"}}), "/d/opencode");
  EXPECT_EQ(transcript_dir_for_cli("opencode", "/x", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}),
            "/h/.local/share/opencode");
}

TEST(SessionRecord, ClaudeFirstCarrierCodexFirstLine) {
  velquist::testing::TempDir dir;
  const auto file = dir.path() / "t.jsonl";
  struct Case {
    const char* cli;
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"claude", "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"\"}\r\n", ""},
      {"claude", "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":7}\n", std::nullopt},
      {"claude",
       R"({"type":"api-request-route","provider":"customEndpoint","sessionId":"r"})"
       "\n",
       "r"},
      {"claude", "\n{\"type\":\"file-history-snapshot\"}\n{\"type\":\"mode\",\"sessionId\":\"s\"}\n", "s"},
      {"claude", "{\"type\":\"mode\",\"sessionId\":\"cut", std::nullopt},  // still being written
      {"codex", "{\"type\":\"session_meta\",\"id\":\"c\"}\nnot json", "c"},
      {"codex", R"({"timestamp":"t","type":"session_meta","payload":{"session_id":"p","id":"p","cwd":"/w"}})",
       "p"},
      {"codex", "{\"type\":\"event_msg\"}\n{\"type\":\"session_meta\",\"id\":\"late\"}\n", std::nullopt},
      {"codex", "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s\"}", std::nullopt},
      {"cursor", "{\"type\":\"session_meta\",\"id\":\"c\"}", std::nullopt},
      {"claude", "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << c.text;
    EXPECT_EQ(read_session_id(file, c.cli), c.id) << c.cli << ": " << c.text;
  }
  EXPECT_EQ(read_session_id(dir.path() / "missing.jsonl", "claude"), std::nullopt);
}

}  // namespace
}  // namespace velquist::agents

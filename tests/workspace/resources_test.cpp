// scan_project_resources on a real project, and clean_stale_file's roots.
#include "workspace/resources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/migrations.h"
#include "db/sql_registry.h"
#include "git/git_test_support.h"
#include "hooks/cleanup_registry.h"
#include "mcp/attachment_root.h"
#include "mcp/attachment_store.h"
#include "support/scoped_env.h"
#include "workspace/project_tree.h"
#include "workspace/stale_files.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using fixtures::put;
using testing::RepoBuilder;

// Runs the resource scan and the single-file cleanup against real repositories, folders and links,
// then checks what was reported, removed or spared. SetUp commits a file first, because worktrees
// and branches need a commit to start from. Attachment tests build folders below the attachment
// root and date them back past kAttachmentGrace; the app's state and the rows of the database then
// decide which of them survive a scan. A few plain tests call the parsing and size helpers
// directly.
class ResourcesTest : public testing::ProjectCommandTest {
 protected:
  void SetUp() override { project_.commit_file("a.txt", "a\n", "first"); }
  // With both defaults nothing is declared known, so whatever the scan recognises counts as an
  // orphan.
  Json scan(const Json& known_paths = Json::array(), const Json& known_branches = Json::array()) {
    return dispatch_ok("scan_project_resources", Json{{"projectPath", project_.path().string()},
                                                      {"knownWorktreePaths", known_paths},
                                                      {"knownBranchNames", known_branches}});
  }
  fs::path worktrees() const { return project_.path() / ".velquist" / "worktrees"; }
  fs::path sessions() const { return home_.home() / ".velquist" / "sessions"; }

  // The app's database with its real schema, open as the front end leaves it.
  std::shared_ptr<db::SqlPoolRegistry> load_database() {
    // Migrations are registered before load so that the schema exists once the database is open.
    // The registry is shared: the app's state holds it for the scan, and the caller uses the
    // returned pointer to write rows.
    auto sql = std::make_shared<db::SqlPoolRegistry>();
    sql->register_migrations(app::kDatabaseKey, app::build_migrations());
    EXPECT_TRUE(sql->load(app::kDatabaseKey));
    EXPECT_TRUE(app_.state->manage(sql));
    return sql;
  }
  void exec(db::SqlPoolRegistry& sql, const char* query, const Json& values = Json::array()) {
    auto r = sql.execute(app::kDatabaseKey, query, values);
    // On failure this leaves only exec; the calling test goes on, with the failure recorded.
    ASSERT_TRUE(r) << r.error().message;
  }

  // The attachment root follows XDG_RUNTIME_DIR first: it must stay inside the temporary home.
  testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", home_.root().string()};
};

TEST_F(ResourcesTest, ReportsOrphanWorktreesAndBranchesButNotKnownOnes) {
  const auto known = project_.add_worktree(worktrees() / "known", "velquist/known");
  auto orphan = project_.add_worktree(worktrees() / "orphan", "velquist/orphan");
  orphan.commit_file("work.txt", std::string(100, 'w'), "work");
  put(orphan.path() / "dirty.txt", "12345");
  // A plain file among the worktrees is not a worktree and must not appear in the result.
  put(worktrees() / "plain-file", "not a folder");
  fs::create_symlink(known.path(), worktrees() / "linked");
  project_.branch("velquist/stray");
  project_.branch("unrelated");

  const auto result = scan(Json::array({known.path().string()}), Json::array({"velquist/known"}));
  std::map<std::string, Json> by_name;
  for (const auto& w : result["orphanWorktrees"]) by_name[w["dirName"]] = w;
  // The two are orphan and linked. The known worktree was passed in, and plain-file is not a
  // folder.
  ASSERT_EQ(by_name.size(), 2u) << result.dump(1);
  const auto& o = by_name.at("orphan");
  EXPECT_EQ(o["path"], (worktrees() / "orphan").string());
  EXPECT_TRUE(o["isDirty"]);
  // work.txt has 100 bytes and dirty.txt 5. It is a lower bound because the checked-out a.txt and
  // git's own link file lie in the folder as well.
  EXPECT_GE(o["sizeBytes"].get<std::uint64_t>(), 105u);
  EXPECT_GT(o["lastModified"].get<std::uint64_t>(), 1'600'000'000u);
  EXPECT_TRUE(by_name.contains("linked"))
      << "a link to a folder counts as a folder; its path is not the known one";

  std::map<std::string, Json> branches;
  for (const auto& b : result["orphanBranches"]) branches[b["name"]] = b;
  // velquist/known was passed in as known, and unrelated lacks the `velquist/` prefix, which
  // leaves orphan and stray.
  ASSERT_EQ(branches.size(), 2u) << result.dump(1);
  // The branch has the one commit named work on top of what main holds.
  EXPECT_EQ(branches.at("velquist/orphan")["aheadCount"], 1);
  EXPECT_EQ(branches.at("velquist/orphan")["lastCommitMsg"], "work");
  EXPECT_FALSE(branches.at("velquist/orphan")["lastCommitDate"].get<std::string>().empty());
  EXPECT_EQ(branches.at("velquist/stray")["aheadCount"], 0) << "merged: nothing beyond main";
}

// A worktree whose folder was deleted by hand keeps its branch checked out: the scan lists it, and
// pruning it lets the branch go.
TEST_F(ResourcesTest, WorktreesWhoseFoldersAreGoneAreListedAndPruned) {
  project_.add_worktree(worktrees() / "gone", "velquist/gone");
  const auto kept = project_.add_worktree(worktrees() / "kept", "velquist/kept");
  // Removing the folder directly, rather than through git, leaves git's record of the worktree in
  // place.
  fs::remove_all(worktrees() / "gone");
  auto result = scan();
  ASSERT_EQ(result["prunableWorktrees"].size(), 1u) << result.dump(1);
  const auto& missing = result["prunableWorktrees"][0];
  EXPECT_EQ(missing["path"], (worktrees() / "gone").string());
  EXPECT_EQ(missing["branch"], "velquist/gone");
  EXPECT_FALSE(missing["reason"].get<std::string>().empty());
  // Git refuses to delete a branch that a worktree record still holds, even when the folder is
  // gone. The same call succeeds at the end, so the prune is what makes the difference.
  EXPECT_FALSE(dispatch("git_delete_branch",
                        Json{{"projectPath", project_.path().string()}, {"branchName", "velquist/gone"}}));

  EXPECT_TRUE(dispatch_ok("git_prune_worktrees", Json{{"projectPath", project_.path().string()}}).is_null());
  EXPECT_TRUE(scan()["prunableWorktrees"].empty());
  EXPECT_TRUE(fs::exists(kept.path()));
  EXPECT_TRUE(dispatch("git_delete_branch",
                       Json{{"projectPath", project_.path().string()}, {"branchName", "velquist/gone"}}));
}

TEST(PrunableWorktrees, ReadsTheRecordsGitMarksPrunable) {
  using namespace std::string_literals;
  // Fields end in one NUL, and an empty field closes a record. The `s` suffix is essential: it
  // keeps the length of the literal, where a plain C string would stop after `worktree /p`.
  const std::string z =
      "worktree /p\0HEAD 1111\0branch refs/heads/main\0\0"s
      "worktree /p/.velquist/worktrees/a\0HEAD 2222\0branch refs/heads/velquist/a\0prunable gitdir file points to non-existent location\0\0"s
      "worktree /p/w b\0HEAD 3333\0detached\0prunable gone\0\0"s
      "worktree /p/\xff\0HEAD 4444\0branch refs/heads/x\0locked\0\0"s;
  const auto found = parse_prunable_worktrees(z);
  // Of the four records only the middle two have a prunable field. The last one has a path that is
  // not UTF-8, but it is locked, not prunable.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "/p/.velquist/worktrees/a");
  // The record says refs/heads/velquist/a; the prefix is cut so the name can be passed on as a
  // branch name.
  EXPECT_EQ(found[0].branch, "velquist/a");
  EXPECT_EQ(found[0].reason, "gitdir file points to non-existent location");
  EXPECT_EQ(found[1].path, "/p/w b");
  // A detached worktree has no branch line, so the field stays empty while the record is still
  // reported.
  EXPECT_EQ(found[1].branch, "");
}

TEST_F(ResourcesTest, AKnownWorktreeSpelledAnotherWayIsStillKnown) {
  const auto trailing = project_.add_worktree(worktrees() / "trailing", "velquist/trailing");
  const auto via_link = project_.add_worktree(worktrees() / "via-link", "velquist/via-link");
  const auto doubled = project_.add_worktree(worktrees() / "doubled", "velquist/doubled");
  const auto alias = home_.root() / "alias";
  fs::create_symlink(project_.path(), alias);

  // The three spellings are a slash at the end, a path through a linked parent folder, and a
  // doubled slash with a `.` step. Comparing the strings would call all three worktrees orphans,
  // so the paths have to be resolved first.
  const auto result = scan(
      Json::array({trailing.path().string() + "/", (alias / ".velquist" / "worktrees" / "via-link").string(),
                   project_.path().string() + "/.velquist//worktrees/./doubled"}));
  EXPECT_EQ(result["orphanWorktrees"], Json::array()) << result.dump(1);
}

TEST_F(ResourcesTest, AnAheadCountThatCannotBeComputedIsNull) {
  // Ahead counts need a base branch to count from, and this repository offers none that the scan
  // knows.
  RepoBuilder trunk(dir_.path() / "trunk", "trunk");  // neither main nor master
  trunk.commit_file("a.txt", "a\n", "first");
  trunk.branch("velquist/unknown");
  const auto result = dispatch_ok("scan_project_resources", Json{{"projectPath", trunk.path().string()},
                                                                 {"knownWorktreePaths", Json::array()},
                                                                 {"knownBranchNames", Json::array()}});
  ASSERT_EQ(result["orphanBranches"].size(), 1u) << result.dump();
  EXPECT_TRUE(result["orphanBranches"][0]["aheadCount"].is_null()) << "unknown must not read as merged";
  EXPECT_EQ(result["orphanBranches"][0]["lastCommitMsg"], "first");

  EXPECT_EQ(parse_count("+3"), 3u);
  // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold, so it must be
  // refused instead of wrapping to 0. `1 2` starts with a number but has text left over.
  for (const char* bad : {"", "x", "-1", "4294967296", "1 2"}) EXPECT_FALSE(parse_count(bad)) << bad;
}

TEST_F(ResourcesTest, StaleEntriesAreCleanedButLiveOnesSpared) {
  load_database();
  put(sessions() / "claude-settings-dead.json", "{}");
  put(sessions() / "claude-settings-live.json", "{}");
  // Registers the second settings file for the session named live, which is the only thing that
  // sets it apart from the dead one.
  app_.state->state<hooks::HookCleanupRegistry>()->register_session_hooks(
      "live", {{sessions() / "claude-settings-live.json"}, {}});

  const auto root = mcp::attachment_root();
  put(root / "oldstale" / "img.png", "png");
  put(root / "oldstage" / "kept.png", "png");
  put(root / "fresh000" / "new.png", "png");
  const auto old = fs::file_time_type::clock::now() - kAttachmentGrace - std::chrono::hours(1);
  // The dates are set after the files are in place, because creating an entry in a folder renews
  // the folder's own time.
  fs::last_write_time(root / "oldstale", old);
  fs::last_write_time(root / "oldstage", old);
  // Enters kept.png in the attachment table, so its folder is in use although it is as old as
  // oldstale.
  app_.state->state<mcp::AttachmentStore>()->table.with([&](auto& t) {
    t["w"] = {{(root / "oldstage" / "kept.png").string(), "image/png", true}};
  });
  const auto outside = dir_.path() / "outside.txt";
  put(outside, "keep me");
  put(root / "oldlink" / "x", "x");
  // The link is added before the folder is dated back, for otherwise the folder would count as
  // fresh and the link inside would never be tried.
  fs::create_symlink(outside, root / "oldlink" / "to-outside");
  fs::last_write_time(root / "oldlink", old);

  const auto result = scan();
  // The three are claude-settings-dead.json, oldstale and oldlink.
  EXPECT_EQ(result["autoCleanedCount"], 3) << result.dump();
  // What the scan could clean by itself is counted, not listed again as left over.
  EXPECT_EQ(result["staleFiles"], Json::array());
  EXPECT_FALSE(fs::exists(sessions() / "claude-settings-dead.json"));
  EXPECT_TRUE(fs::exists(sessions() / "claude-settings-live.json")) << "a running agent's hook file";
  EXPECT_FALSE(fs::exists(root / "oldstale"));
  EXPECT_FALSE(fs::exists(root / "oldlink"));
  EXPECT_TRUE(fs::exists(outside)) << "links inside are removed, not followed";
  EXPECT_TRUE(fs::exists(root / "oldstage" / "kept.png")) << "still staged";
  EXPECT_TRUE(fs::exists(root / "fresh000" / "new.png")) << "may belong to a prompt in flight";
}

TEST_F(ResourcesTest, AttachmentFoldersOfWorkstreamsNotArchivedAreSpared) {
  auto sql = load_database();
  const auto root = mcp::attachment_root();
  exec(*sql, "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p', 'P', '/p', 1, 1)");
  const struct {
    const char* id;
    const char* status;
    const char* folder;  // its attachment folder, named by the id or by a message
    bool spared;
  } cases[] = {
      {"aaaaaaaa-1", "paused", "aaaaaaaa", true},
      {"bbbbbbbb-1", "active", "bbbbbbbb", true},
      {"cccccccc-1", "archived", "cccccccc", false},
      {"dddddddd-1", "complete", "prompt-s", true},  // its first prompt's files, staged before it had an id
      {"eeeeeeee-1", "archived", "scratch-", false},
  };
  const auto old = fs::file_time_type::clock::now() - kAttachmentGrace - std::chrono::hours(1);
  for (const auto& c : cases) {
    exec(*sql,
         "INSERT INTO workstreams (id, project_id, name, status, created_at, updated_at) "
         "VALUES (?, 'p', ?, ?, 1, 1)",
         Json::array({c.id, c.id, c.status}));
    const auto file = root / c.folder / "f.png";
    exec(
        *sql,
        "INSERT INTO workstream_messages (workstream_id, type, content, created_at) VALUES (?, 'user', ?, 1)",
        Json::array({c.id, "> look at @" + file.string() + " please"}));
    put(file, "png");
    fs::last_write_time(root / c.folder, old);
  }
  put(root / "nobody00" / "f.png", "png");
  fs::last_write_time(root / "nobody00", old);

  // cccccccc and scratch- belong to archived workstreams and nobody00 to none, which makes three.
  EXPECT_EQ(scan()["autoCleanedCount"], 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.folder / "f.png"), c.spared) << c.id;
  EXPECT_FALSE(fs::exists(root / "nobody00"));

  // Deleted, its folder is no longer referred to.
  exec(*sql, "DELETE FROM workstreams WHERE id = 'aaaaaaaa-1'");
  // Only aaaaaaaa goes. bbbbbbbb and prompt-s are just as old, but their workstreams still exist.
  EXPECT_EQ(scan()["autoCleanedCount"], 1);
  EXPECT_FALSE(fs::exists(root / "aaaaaaaa"));

  // A database that cannot say which folders are live spares them all.
  ASSERT_TRUE(sql->close(std::nullopt));
  // Two old folders are left at this point, so reading the failed query as an empty list would
  // clean 2 instead of 0.
  EXPECT_EQ(scan()["autoCleanedCount"], 0);
  EXPECT_TRUE(fs::exists(root / "bbbbbbbb" / "f.png"));
}

TEST_F(ResourcesTest, CleanStaleFileRemovesOnlyStrictDescendantsOfItsRoots) {
  const auto root = mcp::attachment_root();
  put(sessions() / "old.json", "{}");
  put(root / "abcd1234" / "a.png", "png");
  const auto outside = dir_.path() / "victim.txt";
  put(outside, "keep");
  fs::create_symlink(outside, sessions() / "link.json");
  // This link names the test's own temporary folder, so a recursive removal that followed it would
  // wipe out everything the test has built.
  fs::create_symlink(dir_.path(), root / "dirlink");

  EXPECT_TRUE(dispatch("clean_stale_file", Json{{"path", (sessions() / "old.json").string()}}));
  // A whole folder may be given, and it goes together with its contents.
  EXPECT_TRUE(dispatch("clean_stale_file", Json{{"path", (root / "abcd1234").string()}}));
  EXPECT_TRUE(dispatch("clean_stale_file", Json{{"path", (sessions() / "link.json").string()}}));
  EXPECT_TRUE(dispatch("clean_stale_file", Json{{"path", (root / "dirlink").string()}}));
  EXPECT_FALSE(fs::exists(sessions() / "old.json"));
  EXPECT_FALSE(fs::exists(root / "abcd1234"));
  // Asks about the link itself; exists would follow it and answer for the target.
  EXPECT_FALSE(fs::is_symlink(sessions() / "link.json"));
  EXPECT_TRUE(fs::exists(outside)) << "the link went, not what it named";
  EXPECT_TRUE(fs::is_directory(dir_.path())) << "a link to a folder is removed as a link";

  const std::string refused = "Path is outside allowed directories: ";
  // An allowed root is not its own descendant, so both roots are refused, as is their
  // surroundings. The path that climbs out with `..` has an empty message, which means that only
  // the failure is checked there and not its wording.
  const std::pair<std::string, std::string> cases[] = {
      {outside.string(), refused + outside.string()},
      {sessions().string(), refused + sessions().string()},
      {root.string(), refused + root.string()},
      {(sessions() / ".." / ".." / ".." / "victim.txt").string(), ""},
      {(root / "..").string(), refused + (root / "..").string()},
      {(home_.home() / ".velquist").string(), refused + (home_.home() / ".velquist").string()},
  };
  for (const auto& [path, message] : cases) {
    auto r = dispatch("clean_stale_file", Json{{"path", path}});
    // Stops at the first path that was accepted, since reading the error of a successful result
    // would make no sense.
    ASSERT_FALSE(r) << path;
    if (!message.empty()) {
      EXPECT_EQ(r.error().message, message);
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(sessions()));

  const auto missing = (sessions() / "gone.json").string();
  auto r = dispatch("clean_stale_file", Json{{"path", missing}});
  ASSERT_FALSE(r);
  // A path that does not exist gets its own message, different from the refusal of one outside the
  // roots.
  EXPECT_TRUE(r.error().message.starts_with("Invalid path " + missing + ": ")) << r.error().message;
}

TEST(DirSizeBytes, CountsFilesBelowAndNeverFollowsLinks) {
  testing::TempDir dir;
  put(dir.path() / "a.txt", "12345");
  put(dir.path() / "sub" / "deeper" / "b.txt", "123");
  // Following this link would count the 5 bytes of a.txt twice, and following the next one would
  // lead back to the top again and again.
  fs::create_symlink(dir.path() / "a.txt", dir.path() / "sub" / "link");
  fs::create_symlink(dir.path(), dir.path() / "sub" / "loop");
  // The 5 bytes of a.txt and the 3 of b.txt, two folders down, make 8; the links add nothing.
  EXPECT_EQ(dir_size_bytes(dir.path()), 8u);
  // A missing folder counts as empty and raises no error.
  EXPECT_EQ(dir_size_bytes(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace velquist::workspace

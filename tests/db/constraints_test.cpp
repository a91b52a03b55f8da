// The final schema's rules, on a freshly migrated file with enforced foreign keys.
#include <ctime>

#include "db_fixture.h"

namespace velquist::testing {
namespace {

// Seeds two identities and two projects after the full migrations. The tests name these rows by id
// and pair a row that must go with one that must stay.
class ConstraintsTest : public DbTest {
 protected:
  void SetUp() override {
    load_all();
    run("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Me', 1, 1), ('i2', "
        "'Other', 1, 1)");
    // The paths have to differ, since the schema refuses a second project with the same path;
    // EnumerationChecks reuses '/r/one' to prove it.
    run("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p1', 'One', '/r/one', 1, 1), "
        "('p2', 'Two', '/r/two', 1, 1)");
  }
};

TEST_F(ConstraintsTest, DeletingAProjectCascadesToEverythingThatHangsOffIt) {
  // w1 hangs off the project to be deleted and w2 off the other, so w2 shows that the delete
  // reaches no further than p1.
  run("INSERT INTO workstreams (id, project_id, name, created_at, updated_at) VALUES ('w1', 'p1', 'A', 1, "
      "1), "
      "('w2', 'p2', 'B', 1, 1)");
  run("INSERT INTO workstream_messages (workstream_id, type, created_at) VALUES ('w1', 'user', 1), ('w2', "
      "'user', 1)");
  run("INSERT INTO terminal_transcripts (workstream_id, captured_at) VALUES ('w1', 1)");
  run("INSERT INTO project_groups (id, name, created_at, updated_at) VALUES ('g1', 'G', 1, 1)");
  run("INSERT INTO project_group_members (group_id, project_id) VALUES ('g1', 'p1'), ('g1', 'p2')");
  run("INSERT INTO processes (id, project_id, name, command, created_at, updated_at) VALUES ('x', 'p1', 'n', "
      "'c', 1, 1)");
  run("INSERT INTO skills (id, name, slug, content, scope, project_id, created_at, updated_at) "
      "VALUES ('k', 'n', 's', 'c', 'project', 'p1', 1, 1)");
  run("INSERT INTO mcp_servers (id, name, command, scope, project_id, created_at, updated_at) "
      "VALUES ('m', 'n', 'c', 'project', 'p1', 1, 1)");
  run("INSERT INTO context_manifests (id, project_id, content, created_at, updated_at) VALUES ('cm', 'p1', "
      "'c', 1, 1)");
  run("INSERT INTO merge_sessions (id, project_id, started_at) VALUES ('ms', 'p1', 1)");
  // This entry can be reached by two cascades, through merge session ms and through workstream w1;
  // both start at p1.
  run("INSERT INTO merge_session_entries (id, session_id, workstream_id, queue_position) VALUES ('me', 'ms', "
      "'w1', 0)");

  run("DELETE FROM projects WHERE id = 'p1'");
  // These tables held rows of p1 alone, so they must end up empty. Transcripts and merge entries
  // have no project_id and go one level deeper, through their workstream or merge session.
  for (const char* table : {"processes", "skills", "mcp_servers", "context_manifests", "merge_sessions",
                            "merge_session_entries", "terminal_transcripts"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
  EXPECT_EQ(rows("SELECT id FROM workstreams"), Json::parse(R"([{"id":"w2"}])"));
  EXPECT_EQ(count("workstream_messages"), 1);
  EXPECT_EQ(rows("SELECT project_id FROM project_group_members"), Json::parse(R"([{"project_id":"p2"}])"));
  // The group is a parent of the membership rows and not a child of the project, so it outlives
  // its member.
  EXPECT_EQ(count("project_groups"), 1);
}

TEST_F(ConstraintsTest, ReferencesWithoutActionBlockTheDelete) {
  // The credential belongs to i2, which nothing else refers to, so that identity can be deleted
  // below and take c1 along.
  run("INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, "
      "updated_at) "
      "VALUES ('c1', 'i2', 'anthropic', 'api_key', 'K', 1, 1)");
  // This session is the sole row that refers to p2, so the refusal that follows can come from no
  // other reference.
  run("INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, started_at, project_id) "
      "VALUES ('sc', 't', 'p', 'claude', 'm', 1, 'p2')");
  EXPECT_EQ(failure("DELETE FROM projects WHERE id = 'p2'"), "FOREIGN KEY constraint failed");

  // An identity's credentials go with it...
  run("DELETE FROM identities WHERE id = 'i2'");
  EXPECT_EQ(count("provider_credentials"), 0);

  // ...but not while a project, workstream or scratch session still names it.
  const char* referrers[] = {
      "UPDATE projects SET default_identity_id = 'i1' WHERE id = 'p1'",
      "INSERT INTO workstreams (id, project_id, name, identity_id, created_at, updated_at) "
      "VALUES ('w1', 'p1', 'A', 'i1', 1, 1)",
      "INSERT INTO scratch_sessions (id, title, prompt, agent_cli, model, started_at, identity_id) "
      "VALUES ('sc2', 't', 'p', 'claude', 'm', 1, 'i1')",
  };
  // Paired with referrers by index: undo[i] takes back what referrers[i] did, so both lists must
  // keep the same order and length.
  const char* undo[] = {
      "UPDATE projects SET default_identity_id = NULL",
      "DELETE FROM workstreams",
      "DELETE FROM scratch_sessions WHERE id = 'sc2'",
  };
  // One referrer exists at a time. If an undo were skipped, the next refusal could be due to the
  // previous row, and the final delete would fail.
  for (size_t i = 0; i < std::size(referrers); ++i) {
    SCOPED_TRACE(referrers[i]);
    run(referrers[i]);
    EXPECT_EQ(failure("DELETE FROM identities WHERE id = 'i1'"), "FOREIGN KEY constraint failed");
    run(undo[i]);
  }
  // With the three references gone the same statement succeeds. i2 was deleted earlier, so no
  // identity is left.
  run("DELETE FROM identities WHERE id = 'i1'");
  EXPECT_EQ(count("identities"), 0);
}

TEST_F(ConstraintsTest, EnumerationChecks) {
  struct Case {
    const char* sql;
    bool accepted;
  };
  // The cases share one database and run in order, so accepted rows stay. Each inserted id is new,
  // which keeps a refusal from being a mere id clash. The last case fails on the path p1 already
  // holds, not on an enumeration.
  const Case cases[] = {
      {"INSERT INTO workstreams (id, project_id, name, status, created_at, updated_at) "
       "VALUES ('a', 'p1', 'n', 'running', 1, 1)",
       false},
      {"INSERT INTO workstreams (id, project_id, name, status, created_at, updated_at) "
       "VALUES ('b', 'p1', 'n', 'archived', 1, 1)",
       true},
      {"INSERT INTO workstreams (id, project_id, name, agent_cli, created_at, updated_at) "
       "VALUES ('c', 'p1', 'n', 'cursor-agent', 1, 1)",
       false},
      {"INSERT INTO workstreams (id, project_id, name, agent_cli, created_at, updated_at) "
       "VALUES ('d', 'p1', 'n', 'opencode', 1, 1)",
       true},
      {"INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, "
       "updated_at) "
       "VALUES ('e', 'i1', 'azure', 'api_key', 'n', 1, 1)",
       false},
      {"INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, "
       "updated_at) "
       "VALUES ('f', 'i1', 'opencode', 'codex_oauth', 'n', 1, 1)",
       true},
      {"INSERT INTO provider_credentials (id, identity_id, provider, auth_type, display_name, created_at, "
       "updated_at) "
       "VALUES ('g', 'i1', 'cursor', 'password', 'n', 1, 1)",
       false},
      {"UPDATE projects SET default_agent_cli = 'cursor' WHERE id = 'p1'", true},
      {"UPDATE projects SET default_agent_cli = 'gemini' WHERE id = 'p1'", false},
      {"UPDATE projects SET effort_level = 'extreme' WHERE id = 'p1'", false},
      {"UPDATE projects SET effort_level = NULL WHERE id = 'p1'", true},
      {"INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p3', 'Dup', '/r/one', 1, 1)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // failure() returns the error text, or "(succeeded)" when the statement went through, so one
    // string serves both outcomes.
    auto result = failure(c.sql);
    if (c.accepted) {
      EXPECT_EQ(result, "(succeeded)");
    } else {
      // Just the start is compared because SQLite appends details of the constraint. A foreign key
      // or NOT NULL error would not pass here.
      EXPECT_TRUE(result.starts_with("CHECK constraint failed") ||
                  result.starts_with("UNIQUE constraint failed"))
          << result;
    }
  }
  // Row 'b' set neither agent_cli, mode nor isolation_mode, so these values come from the column
  // defaults.
  auto ws = rows("SELECT status, agent_cli, mode, isolation_mode FROM workstreams WHERE id = 'b'");
  EXPECT_EQ(ws,
            Json::parse(
                R"([{"status":"archived","agent_cli":"claude","mode":"chat","isolation_mode":"worktree"}])"));
  auto cred = rows("SELECT vault_ref, available_models FROM provider_credentials WHERE id = 'f'");
  EXPECT_EQ(cred, Json::parse(R"([{"vault_ref":"","available_models":"[]"}])"));
}

TEST_F(ConstraintsTest, EditorMessageGetsCreationTimeInWholeSeconds) {
  // Truncated to the second like the column's value, so the bounds can be inclusive: an insert at
  // 12.7 s is stored as 12000, and before is 12000 too.
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  // The unknown project is accepted although foreign keys are enforced, because editor_messages
  // declares no reference to projects. Type, content and time are left to the defaults.
  run("INSERT INTO editor_messages (project_id) VALUES ('no-such-project')");
  const int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000;
  auto row = rows("SELECT type, content, created_at FROM editor_messages")[0];
  EXPECT_EQ(row["type"], "text");
  EXPECT_EQ(row["content"], "");
  int64_t created = row["created_at"];
  // The value is in milliseconds but comes from a clock of whole seconds, so its last three digits
  // are zero.
  EXPECT_EQ(created % 1000, 0);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
}

}  // namespace
}  // namespace velquist::testing

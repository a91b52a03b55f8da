// The 21 migrations on real files: a fresh database, upgrades that keep every row, and the
// runner's refusals.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "db_fixture.h"
#include "platform/files.h"

namespace velquist::testing {
namespace {

// Column order of every table of the final schema.
const std::map<std::string, std::string> kColumns = {
    {"identities", "id,name,color,avatar,created_at,updated_at"},
    {"provider_credentials",
     "id,identity_id,provider,auth_type,vault_ref,refresh_vault_ref,org_id,display_name,available_models,"
     "aws_profile_name,aws_region,token_expires_at,config_dir,remediation_cmd,created_at,updated_at"},
    {"projects",
     "id,name,path,default_identity_id,default_agent_cli,credential_map,model_map,dev_command,dev_port,"
     "dev_detected_from,created_at,updated_at,effort_level,sort_order"},
    {"workstreams",
     "id,project_id,name,description,status,worktree_path,branch_name,identity_id,model_override,agent_cli,"
     "created_at,updated_at,mode,cli_session_id,pty_session_id,merge_commit_hash,last_checkpoint_at,"
     "isolation_mode,last_heartbeat_at"},
    {"sessions", "id,workstream_id,prompt,agent_cli,model,status,started_at,ended_at,exit_code"},
    {"session_events", "id,session_id,type,content,timestamp,file_path,diff,tool_name,model"},
    {"processes",
     "id,project_id,name,command,cwd,env,port,auto_start,auto_restart,restart_delay_ms,sort_order,source,"
     "created_at,updated_at"},
    {"skills", "id,name,slug,content,scope,project_id,agent_targets,enabled,created_at,updated_at"},
    {"mcp_servers", "id,name,command,args,env,scope,project_id,enabled,created_at,updated_at"},
    {"scratch_sessions",
     "id,title,prompt,agent_cli,model,identity_id,status,started_at,ended_at,project_id,cwd"},
    {"scratch_messages", "id,session_id,type,content,tool_name,file_path,diff,questions,created_at"},
    {"project_groups", "id,name,description,color,created_at,updated_at,sort_order"},
    {"project_group_members", "group_id,project_id,sort_order"},
    {"context_manifests", "id,project_id,content,token_count,generated_by,created_at,updated_at"},
    {"token_usage", "id,session_id,input_tokens,output_tokens,estimated_cost_usd,model,recorded_at"},
    {"token_budgets", "id,scope,scope_id,max_input_tokens,max_output_tokens,max_cost_usd,created_at"},
    {"workstream_messages", "id,workstream_id,type,content,tool_name,file_path,diff,questions,created_at"},
    {"editor_messages", "id,project_id,type,content,tool_name,file_path,diff,created_at"},
    {"terminal_transcripts", "id,workstream_id,content,captured_at"},
    {"learning_entries", "id,workstream_id,summary,explanation,concepts,source_messages,created_at"},
    {"glossary", "id,term,definition,persona,first_seen_workstream,created_at,hit_count"},
    {"tutor_sessions", "id,identity_id,pty_session_id,status,created_at"},
    {"provider_models", "id,provider,model_id,display_name,capability_tags,last_fetched_at"},
    {"merge_sessions", "id,project_id,started_at,completed_at,status,strategy"},
    {"merge_session_entries", "id,session_id,workstream_id,queue_position,status,merge_commit_hash"},
};

// Written as index:table(columns), the form the fresh-load test builds from SQLite's catalogue.
// Column order counts: (scope,project_id) and (project_id,scope) would be different entries.
const std::set<std::string> kIndexes = {
    "idx_workstreams_project:workstreams(project_id)",
    "idx_sessions_workstream:sessions(workstream_id)",
    "idx_session_events_session:session_events(session_id)",
    "idx_session_events_type:session_events(type)",
    "idx_skills_scope:skills(scope,project_id)",
    "idx_mcp_servers_scope:mcp_servers(scope,project_id)",
    "idx_project_group_members_project:project_group_members(project_id)",
    "idx_token_usage_session:token_usage(session_id)",
    "idx_context_manifests_project:context_manifests(project_id)",
    "idx_workstream_messages_ws:workstream_messages(workstream_id,created_at)",
    "idx_scratch_messages_session:scratch_messages(session_id)",
    "idx_editor_messages_project:editor_messages(project_id)",
    "idx_terminal_transcripts_workstream:terminal_transcripts(workstream_id)",
    "idx_learning_entries_workstream:learning_entries(workstream_id)",
    "idx_glossary_term:glossary(term)",
};

// After the rebuilds every reference must still name the live table, with its action.
const std::set<std::string> kForeignKeys = {
    "provider_credentials.identity_id->identities CASCADE",
    "projects.default_identity_id->identities NO ACTION",
    "workstreams.project_id->projects CASCADE",
    "workstreams.identity_id->identities NO ACTION",
    "sessions.workstream_id->workstreams CASCADE",
    "session_events.session_id->sessions CASCADE",
    "processes.project_id->projects CASCADE",
    "skills.project_id->projects CASCADE",
    "mcp_servers.project_id->projects CASCADE",
    "scratch_sessions.identity_id->identities NO ACTION",
    "scratch_sessions.project_id->projects NO ACTION",
    "scratch_messages.session_id->scratch_sessions CASCADE",
    "project_group_members.group_id->project_groups CASCADE",
    "project_group_members.project_id->projects CASCADE",
    "context_manifests.project_id->projects CASCADE",
    "token_usage.session_id->sessions CASCADE",
    "workstream_messages.workstream_id->workstreams CASCADE",
    "terminal_transcripts.workstream_id->workstreams CASCADE",
    "merge_sessions.project_id->projects CASCADE",
    "merge_session_entries.session_id->merge_sessions CASCADE",
    "merge_session_entries.workstream_id->workstreams CASCADE",
};

// Two lowercase digits per byte, with a leading zero where needed: 10 becomes "0a". A SHA-384 sum
// therefore gives 96 characters, the form of the released list below.
std::string hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

using MigrationsTest = DbTest;

// Reads the schema back from SQLite's own catalogue and compares it with the tables above, so the
// migrations are judged by their combined result and not by their text.
TEST_F(MigrationsTest, FreshLoadBuildsTheWholeSchemaAndRecordsEveryText) {
  // The file must be absent first; otherwise the check after the load would not show that the load
  // creates it.
  ASSERT_FALSE(std::filesystem::exists(db_file()));
  load_all();
  ASSERT_TRUE(std::filesystem::exists(db_file()));

  // 25 tables of the schema; SQLite's own sqlite_sequence and the bookkeeping table aside.
  auto tables = rows(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name <> '_schema_migrations' ORDER BY name");
  ASSERT_EQ(tables.size(), 25u);
  std::map<std::string, std::string> columns;
  for (const auto& t : tables) {
    std::string name = t["name"];
    std::string list;
    // Sorting by cid gives the columns in table order, so a rebuild that puts one in another place
    // fails even if no column is lost.
    for (const auto& c : rows(fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", name))) {
      list += (list.empty() ? "" : ",") + c["name"].get<std::string>();
    }
    columns[name] = list;
  }
  // Comparing whole maps catches a missing, extra or renamed table as well as a changed column
  // list.
  EXPECT_EQ(columns, kColumns);

  std::map<std::string, std::string> index_columns;
  // The query gives one row per indexed column, in the order of the index. Names beginning with
  // sqlite_ are the automatic indexes behind UNIQUE and PRIMARY KEY and are left out.
  for (const auto& r :
       rows("SELECT m.name AS idx, m.tbl_name AS tbl, i.name AS col FROM sqlite_master m, "
            "pragma_index_info(m.name) i WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_%' "
            "ORDER BY m.name, i.seqno")) {
    auto& entry = index_columns[r["idx"].get<std::string>() + ":" + r["tbl"].get<std::string>()];
    // Rows of one index share a key, so a two-column index grows from "workstream_id" to
    // "workstream_id,created_at" over two rounds.
    entry += (entry.empty() ? "" : ",") + r["col"].get<std::string>();
  }
  std::set<std::string> indexes;
  for (const auto& [key, cols] : index_columns) indexes.insert(key + "(" + cols + ")");
  EXPECT_EQ(indexes, kIndexes);
  // SQLite stores no SQL text for automatic indexes, so this counts the explicitly created ones by
  // a second route. It must match the 15 entries of kIndexes.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")[0]["n"],
            15);

  std::set<std::string> fks;
  for (const auto& r :
       rows("SELECT m.name AS child, f.\"from\" AS col, f.\"table\" AS parent, f.on_delete AS action "
            "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table'")) {
    fks.insert(fmt::format("{}.{}->{} {}", r["child"].get<std::string>(), r["col"].get<std::string>(),
                           r["parent"].get<std::string>(), r["action"].get<std::string>()));
  }
  // If a rebuild left a reference pointing at a temporary or renamed table, that parent name would
  // appear here in place of the live one.
  EXPECT_EQ(fks, kForeignKeys);

  auto recorded = rows(
      "SELECT version, description, success, checksum, execution_time FROM _schema_migrations "
      "ORDER BY version");
  auto migrations = app::build_migrations();
  ASSERT_EQ(recorded.size(), 21u);
  for (size_t i = 0; i < migrations.size(); ++i) {
    const auto& m = migrations[i];
    SCOPED_TRACE(m.version);
    // Versions run from 1 without gaps, so the row at index i must hold version i + 1.
    EXPECT_EQ(recorded[i]["version"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(recorded[i]["description"], m.description);
    EXPECT_EQ(recorded[i]["success"], 1);
    auto checksum = recorded[i]["checksum"].get<std::vector<unsigned char>>();
    auto expected = db::sha384(m.sql);
    // The recorded sum must be the hash of the exact text in the list; later loads compare against
    // it. Hex makes a mismatch readable in the test output.
    EXPECT_EQ(hex(checksum), hex({expected.begin(), expected.end()}));
    // A quick migration may record zero, so just a negative time is wrong.
    EXPECT_GE(recorded[i]["execution_time"].get<int64_t>(), 0);
  }
  // SQLite keeps this setting per connection and not in the file, so it has to be asked through
  // the registry that the app's queries use.
  EXPECT_EQ(rows("PRAGMA foreign_keys")[0]["foreign_keys"], 1);
  EXPECT_EQ(rows("PRAGMA foreign_key_check").size(), 0u);

  // A later process finds the database current and changes nothing.
  auto before = snapshot();
  // load_with replaces the registry, so nothing remembered by the first one can help here; the
  // second load has the file alone to go by.
  ASSERT_TRUE(load_with(app::build_migrations()));
  // The snapshot includes the recorded execution times, so a migration that was run and recorded
  // anew would be likely to show even if the schema came out the same.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MigrationsTest, ReleasedTextsNeverChange) {
  // The bookkeeping stores exactly SHA-384...
  auto abc = db::sha384("abc");
  EXPECT_EQ(hex({abc.begin(), abc.end()}),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  // ...of texts that databases in the field have applied: an edit would make every one of
  // them refuse to load.
  const char* const released[] = {
      "a6f9da7d1a6fb741673416d5da841af77030678f00036163cac850ee7362e3ad3718a4b089ca952625689e1dee2816e5",
      "9a9a6370aa2b6cad143842cbcdf0c2747f6e886c7eb6b40aa446173bab6a065d0003203b8a6752c5b521b8d4bef60591",
      "2ca7f3496f810b0df458060ea8fe8673a18c867db94504fb30ed555dc77d32c26a05914462f7d5b44b5fcc7b9274629b",
      "9869683fe57563de06601689cc198b8a823f6906fbe7ddd585eaf026a10534bd3dba9ca10d2a34d1dbdb860d47455ce2",
      "ceddbf7c28acaeec588430f0f61e199649370bd5b44b2a5a515b6428aa0bb88a42d0f25e657fa0094f172511e5d2b525",
      "040eaca7474b5ce149c5f5a5f0abb42e61f104d0e4c01c6948a6add564e03a02ab687835787cf18858276d55ba330b14",
      "9548c492cc30cc69cdfe25b3da84302a1787ae65159e2dfdeddcaab605acf73fd4dc6e3bd7463f2c56fae278718a1f32",
      "dc49f7ec4fe9788422d8947e056891ec8b1bb255fb89abecf62f567e9441432aeb5385ee968e6eb7895917fe421b7e88",
      "9e7975215e2e5b4a5cb5a25262304d609eb348d085a6c95241d2569b13c3aa62d0e06149c508c1b7e4bc60dfafb4ae13",
      "948d8d969f3d1775abe9b2578684d6f4faa95c41c52fc3986b9b7bcbf6ddddc20f9ef7031894ad20c9ba62867ff177a3",
      "3c7ac9f77508e42d30eec22dd094be10e777d3b2bb61b7b900f26aeb3adbcab605bf30edc5f9bab3f565bd4e2d5c9cee",
      "7ad35dfb4057cc7926cc3b39e977e7c2dbc90e26c6c9983716253a638ac409864d0aa102748f03595738e13c0b85faef",
      "713eb404faf69af508fda17afb968f81773e74287325c96885eb16fc415731adb0e1d8b846179e8ede09db23b3b6a383",
      "af7182e954325f572d20aec5c468e1e29c98cee91abd5326f50177ac13d424af2b57f656869546870becec88b2694924",
      "c01dca4b60f12b7aedcb7d717429ea74c0f89cca51c00c622095ed35f3a2f65b72f494a163ea3cff2273d65e222c3107",
      "397c2f01d3aa97dd2cb244b6fb6462835d9a8f86dc59f1b0788d3ea4bd17c07bb71130807f6eea9fe6230e60e39fa8ba",
      "e380c96ed00e309a1cb6e457e30599c089728c20e0555179506d37d1e090e34dd056427f5e0ee3a42951d80c4d721dfb",
      "617c469e7ce058d33aea901fb2ad802bed25d9d07bc543ddfe4278ce9c4eae1e9d2adc4e6356228cb252c17ff1efc934",
      "1f6f7c44d568c99c1d255176cae64130c2f88baea652617c621925646ff8b19a18602166cfcc285ecdb1dcdd1e66fc40",
      "407c221e610c071fc1b44c6a51be97072e4ef93ee3ac38082ed31dc580491bf1719bb7967e4fbecc3ebaa96730bb2337",
      "5a9db6d3c4c4b7a4be38b46d60cba49b8220ca3d0145a04a9ef4d3a1ff94e0bc6f02a15bb9fc8866c52cc2362bf3995d",
  };
  auto migrations = app::build_migrations();
  // The list is in version order. A new migration needs its sum appended here, and the test stops
  // at this line until that is done; existing entries stay as they are.
  ASSERT_EQ(migrations.size(), std::size(released));
  for (size_t i = 0; i < migrations.size(); ++i) {
    auto sum = db::sha384(migrations[i].sql);
    // Entry i belongs to version i + 1. The sum covers each byte, so even a changed space or line
    // ending in the SQL fails.
    EXPECT_EQ(hex({sum.begin(), sum.end()}), released[i]) << "version " << migrations[i].version;
  }
}

TEST_F(MigrationsTest, ADatabaseOfThePreviousBuildLoadsUnchanged) {
  // The fixture is the dump of a database that the build with the texts in C++ wrote: its
  // recorded checksums are those of the texts it compiled in.
  std::ifstream in(VELQUIST_SOURCE_DIR "/tests/db/previous_build_v21.sql", std::ios::binary);
  // Stops here if the fixture is not found, since an empty dump would make the later failures
  // misleading.
  ASSERT_TRUE(in);
  // Reads the whole file unchanged. The braces make this a variable; with parentheses it could be
  // parsed as a function declaration.
  const std::string dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // No load has run yet in this temporary home, so the folder for the database has to be made by
  // hand.
  std::filesystem::create_directories(db_file().parent_path());
  {
    // The inner block closes this connection before the registry opens the same file, so the load
    // meets a database nobody else holds.
    auto conn = db::Connection::open(db_file());
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->exec(dump));
  }
  // Taken before the load, straight from the file, to be compared with what the registry shows
  // afterwards.
  const auto recorded =
      file_rows("SELECT version, hex(checksum) AS sum FROM _schema_migrations ORDER BY version");
  ASSERT_EQ(recorded.size(), 21u);

  const auto loaded = load_with(app::build_migrations());
  // The load succeeds only if the recorded sums equal those of the current texts; otherwise it is
  // refused as previously applied but modified.
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(version(), 21);
  // Equal lists show that the load accepted the old records and did not rewrite or extend them.
  EXPECT_EQ(rows("SELECT version, hex(checksum) AS sum FROM _schema_migrations ORDER BY version"), recorded);
  EXPECT_EQ(rows("SELECT name, path FROM projects"),
            Json::parse(R"([{"name":"Kept project","path":"/srv/kept"}])"));
}

TEST_F(MigrationsTest, UpgradeFromEightKeepsEveryRowAndMovesCursorCredentials) {
  // Stops after version 8, so the rows below are written under the old schema and then carried
  // through versions 9 to 21.
  ASSERT_TRUE(load_with(first_migrations(8)));
  ASSERT_EQ(version(), 8);
  run("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Me', 1, 2)");
  // The names probe how Cursor credentials are recognised. As checked at the end, 'cursor pro' and
  // 'CURSOR' move to the new provider, while 'My Cursor' does not because the word is not at the
  // start, and c3 stays because its provider is openai.
  run("INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, "
      "config_dir, remediation_cmd, created_at, updated_at) VALUES "
      "('c1', 'i1', 'anthropic', 'api_key', 'cred-c1', 'cursor pro', '/cfg', 'login', 10, 11), "
      "('c2', 'i1', 'anthropic', 'oauth', 'cred-c2', 'Claude Max', NULL, NULL, 12, 13), "
      "('c3', 'i1', 'openai', 'api_key', 'cred-c3', 'Cursor via openai', NULL, NULL, 14, 15), "
      "('c4', 'i1', 'anthropic', 'api_key', 'cred-c4', 'CURSOR', NULL, NULL, 16, 17), "
      "('c5', 'i1', 'anthropic', 'api_key', 'cred-c5', 'My Cursor', NULL, NULL, 18, 19)");
  // p1 fills the optional columns and p2 leaves most of them NULL or at an empty object, so a copy
  // that shifts columns or replaces NULL by a default is noticed.
  run("INSERT INTO projects (id, name, path, default_identity_id, model_map, created_at, updated_at, "
      "default_agent_cli, credential_map, dev_command, dev_port, dev_detected_from) VALUES "
      "('p1', 'One', '/r/one', 'i1', '{\"claude\":\"opus\"}', 1, 2, 'codex', '{\"codex\":\"c3\"}', 'npm run "
      "dev', "
      "5173, 'package.json'), ('p2', 'Two', '/r/two', NULL, '{}', 3, 4, 'claude', '{}', NULL, NULL, NULL)");
  run("INSERT INTO workstreams (id, project_id, name, description, status, worktree_path, branch_name, "
      "identity_id, model_override, agent_cli, created_at, updated_at) VALUES "
      "('w1', 'p1', 'Fix', 'd', 'active', '/w/1', 'fix', 'i1', 'opus', 'codex', 5, 6), "
      "('w2', 'p2', 'Feat', NULL, 'complete', NULL, NULL, NULL, NULL, 'claude', 7, 8)");
  // These rows hang off workstreams by CASCADE. In SQLite, dropping a parent table while foreign
  // keys are enforced deletes its rows first, so a rebuild done that way would silently empty this
  // table.
  run("INSERT INTO workstream_messages (workstream_id, type, content, created_at) VALUES "
      "('w1', 'user', 'hello', 9), ('w1', 'assistant', 'hi', 10), ('w2', 'user', 'x', 11)");
  run("INSERT INTO project_groups (id, name, created_at, updated_at) VALUES ('g1', 'G', 1, 1)");
  // The two positions differ, so a rebuild that resets sort_order to a single default would not go
  // unnoticed.
  run("INSERT INTO project_group_members (group_id, project_id, sort_order) VALUES ('g1', 'p1', 0), ('g1', "
      "'p2', 1)");
  // From here on, one row for further tables below workstreams and projects, which the rebuild of
  // a parent could take along.
  run("INSERT INTO sessions (id, workstream_id, prompt, agent_cli, model, started_at) VALUES "
      "('s1', 'w1', 'go', 'codex', 'm', 1)");
  run("INSERT INTO processes (id, project_id, name, command, created_at, updated_at) VALUES "
      "('pr1', 'p1', 'dev', 'npm run dev', 1, 1)");
  run("INSERT INTO skills (id, name, slug, content, scope, project_id, created_at, updated_at) VALUES "
      "('sk1', 'S', 's', 'c', 'project', 'p1', 1, 1)");
  run("INSERT INTO context_manifests (id, project_id, content, created_at, updated_at) VALUES "
      "('cm1', 'p1', 'ctx', 1, 1)");

  // Every column the rows had at version 8, read back after the upgrade.
  const std::map<std::string, std::string> kept = {
      {"identities", "SELECT * FROM identities ORDER BY id"},
      {"provider_credentials",
       "SELECT id, identity_id, auth_type, vault_ref, refresh_vault_ref, org_id, display_name, "
       "available_models, "
       "aws_profile_name, aws_region, token_expires_at, config_dir, remediation_cmd, created_at, updated_at "
       "FROM provider_credentials ORDER BY id"},
      {"projects",
       "SELECT id, name, path, default_identity_id, default_agent_cli, credential_map, model_map, "
       "dev_command, "
       "dev_port, dev_detected_from, created_at, updated_at FROM projects ORDER BY id"},
      {"workstreams",
       "SELECT id, project_id, name, description, status, worktree_path, branch_name, identity_id, "
       "model_override, agent_cli, created_at, updated_at FROM workstreams ORDER BY id"},
      {"workstream_messages", "SELECT * FROM workstream_messages ORDER BY id"},
      {"project_groups", "SELECT id, name, description, color, created_at, updated_at FROM project_groups"},
      {"project_group_members", "SELECT * FROM project_group_members ORDER BY group_id, project_id"},
      {"sessions", "SELECT * FROM sessions"},
      {"processes", "SELECT * FROM processes"},
      {"skills", "SELECT * FROM skills"},
      {"context_manifests", "SELECT * FROM context_manifests"},
  };
  std::map<std::string, Json> before;
  // The same queries run before and after the upgrade. Tables that gain columns later are read by
  // explicit column list, since SELECT * would then differ though no row was lost; provider is
  // left out because it is meant to change.
  for (const auto& [table, query] : kept) before[table] = rows(query);
  // Closes the database so that the next load opens the file afresh, as an updated app would.
  ASSERT_TRUE(registry_->close(std::nullopt));

  // Applies the 13 pending migrations, 9 to 21, to the filled database.
  load_all();
  ASSERT_EQ(version(), 21);
  // EXPECT lets the loop go on, so one run names each table that lost or altered something.
  for (const auto& [table, query] : kept) EXPECT_EQ(rows(query), before[table]) << table;

  // Provider is checked apart from the kept columns: c1 and c4 move to cursor and the other three
  // keep what they had.
  auto providers = rows("SELECT id, provider FROM provider_credentials ORDER BY id");
  EXPECT_EQ(providers, Json::parse(R"([{"id":"c1","provider":"cursor"},{"id":"c2","provider":"anthropic"},
      {"id":"c3","provider":"openai"},{"id":"c4","provider":"cursor"},{"id":"c5","provider":"anthropic"}])"));
  // The rebuilt tables must leave no row that refers to a missing parent.
  EXPECT_EQ(rows("PRAGMA foreign_key_check").size(), 0u);
}

TEST_F(MigrationsTest, VersionThreeDropsCursorAndKeepsTheSessionsOfRebuiltWorkstreams) {
  // Version 2 still accepts the provider 'cursor' and the CLI 'cursor-agent', which the rows below
  // need.
  ASSERT_TRUE(load_with(first_migrations(2)));
  run("INSERT INTO identities (id, name, created_at, updated_at) VALUES ('i1', 'Me', 1, 2)");
  run("INSERT INTO provider_credentials (id, identity_id, provider, auth_type, vault_ref, display_name, "
      "created_at, updated_at) VALUES ('c1', 'i1', 'cursor', 'api_key', 'r1', 'Cursor', 1, 1), "
      "('c2', 'i1', 'anthropic', 'api_key', 'r2', 'Claude', 1, 1)");
  run("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('p1', 'One', '/r/one', 1, 1)");
  // w1 uses the CLI that version 3 removes and w2 one that stays, so a rewritten row and an
  // untouched one can be compared.
  run("INSERT INTO workstreams (id, project_id, name, agent_cli, created_at, updated_at) VALUES "
      "('w1', 'p1', 'A', 'cursor-agent', 1, 1), ('w2', 'p1', 'B', 'codex', 1, 1)");
  // s1 belongs to the rewritten workstream and in turn owns an event and a usage row. Losing w1
  // for a moment during the rebuild would cascade through both levels.
  run("INSERT INTO sessions (id, workstream_id, prompt, agent_cli, model, started_at) VALUES "
      "('s1', 'w1', 'go', 'cursor-agent', 'm', 1), ('s2', 'w2', 'go', 'codex', 'm', 1)");
  run("INSERT INTO session_events (id, session_id, type, content, timestamp) VALUES ('e1', 's1', 'output', "
      "'x', 1)");
  run("INSERT INTO token_usage (id, session_id, model, recorded_at) VALUES ('t1', 's1', 'm', 1)");
  // The removed name stands last, alone, first and not at all, because taking an entry out of JSON
  // text has to treat the comma differently in each place.
  run("INSERT INTO skills (id, name, slug, content, agent_targets, created_at, updated_at) VALUES "
      "('k1', 'a', 'a', 'c', '[\"claude\",\"codex\",\"cursor-agent\"]', 1, 1), "
      "('k2', 'b', 'b', 'c', '[\"cursor-agent\"]', 1, 1), "
      "('k3', 'c', 'c', 'c', '[\"cursor-agent\",\"claude\"]', 1, 1), "
      "('k4', 'd', 'd', 'c', '[\"codex\"]', 1, 1)");
  // k5 takes the column default, which includes cursor-agent, so its stored value has to be
  // rewritten like an explicit one.
  run("INSERT INTO skills (id, name, slug, content, created_at, updated_at) VALUES ('k5', 'e', 'e', 'c', 1, "
      "1)");
  ASSERT_TRUE(registry_->close(std::nullopt));

  // Goes one version further and no more, so the checks see the effect of migration 3 before later
  // ones can cover it.
  ASSERT_TRUE(load_with(first_migrations(3)));
  EXPECT_EQ(rows("SELECT id FROM provider_credentials"), Json::parse(R"([{"id":"c2"}])"));
  // The removed CLI is replaced by claude and the row is kept, unlike the Cursor credential, which
  // is deleted.
  EXPECT_EQ(rows("SELECT id, agent_cli FROM workstreams ORDER BY id"),
            Json::parse(R"([{"id":"w1","agent_cli":"claude"},{"id":"w2","agent_cli":"codex"}])"));
  // Both sessions, the event and the usage row must survive, which shows that replacing the
  // workstreams table did not set off its cascades.
  EXPECT_EQ(count("sessions"), 2);
  EXPECT_EQ(count("session_events"), 1);
  EXPECT_EQ(count("token_usage"), 1);
  // k1 loses a trailing entry, k3 a leading one, and k2 becomes an empty array. k4 has nothing to
  // lose and stays as written.
  EXPECT_EQ(rows("SELECT id, agent_targets FROM skills ORDER BY id"), Json::parse(R"([
      {"id":"k1","agent_targets":"[\"claude\",\"codex\"]"}, {"id":"k2","agent_targets":"[]"},
      {"id":"k3","agent_targets":"[\"claude\"]"}, {"id":"k4","agent_targets":"[\"codex\"]"},
      {"id":"k5","agent_targets":"[\"claude\",\"codex\"]"}])"));
  // SQLite drops a table's indexes together with the table, so the rebuild has to create this one
  // again.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master WHERE name = 'idx_workstreams_project'")[0]["n"],
            1);
  // The default still names the old CLI; only existing rows were rewritten.
  EXPECT_EQ(
      rows("SELECT dflt_value AS d FROM pragma_table_info('skills') WHERE name = 'agent_targets'")[0]["d"],
      "'[\"claude\",\"codex\",\"cursor-agent\"]'");
  // The old CLI is now refused for new rows. Which error comes back is left open; it just must not
  // succeed.
  EXPECT_NE(failure("INSERT INTO workstreams (id, project_id, name, agent_cli, created_at, updated_at) "
                    "VALUES ('w3', 'p1', 'C', 'cursor-agent', 1, 1)"),
            "(succeeded)");
  ASSERT_TRUE(registry_->close(std::nullopt));

  // Continues from version 3 to 21, so the later rebuilds are held to the same counts.
  load_all();
  EXPECT_EQ(count("sessions"), 2);
  EXPECT_EQ(count("session_events"), 1);
  EXPECT_EQ(count("token_usage"), 1);
  EXPECT_EQ(count("workstreams"), 2);
}

// Each case brings the file to a known version, makes records and list disagree, and expects the
// exact refusal with the file left as it was.
TEST_F(MigrationsTest, RefusesRecordsThatDoNotMatchTheListAndChangesNothing) {
  struct Case {
    const char* name;
    size_t start_version;     // the database's version before the tampering
    const char* tamper;       // SQL run on the file, or null
    size_t modified_version;  // a text changed in the list given to the load, or 0
    std::string message;
  };
  // The second case has versions 9 to 21 pending, so it also proves that checking comes before
  // applying. The partial case marks both 6 and 7 and expects the lower one to be named.
  const std::vector<Case> cases = {
      {"modified text", 21, nullptr, 5, "migration 5 was previously applied but has been modified"},
      {"modified text with pending ones", 8, nullptr, 2,
       "migration 2 was previously applied but has been modified"},
      {"unknown version", 21,
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (22, 'future', TRUE, x'00', 1)",
       0, "migration 22 was previously applied but is missing in the resolved migrations"},
      {"partial row", 8, "UPDATE _schema_migrations SET success = FALSE WHERE version IN (6, 7)", 0,
       "migration 6 is partially applied; fix and remove row from `_schema_migrations` table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroys the registry of the previous case first, so that no connection is open on the file
    // when it is removed.
    registry_.reset();
    // The two suffixes are SQLite's write-ahead log and its shared memory. A log left behind must
    // not meet the next case's new database. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_file().string() + suffix);
    ASSERT_TRUE(load_with(first_migrations(c.start_version)));
    if (c.tamper) run(c.tamper);
    // Closing before the snapshot puts the tampered state at rest in the file, which snapshot()
    // then reads through its own connection.
    ASSERT_TRUE(registry_->close(std::nullopt));
    auto before = snapshot();

    auto migrations = app::build_migrations();
    // Versions count from 1 and the list from 0, so version 5 is element 4. One added newline
    // leaves the SQL's meaning alone but changes its sum, which is enough for a refusal.
    if (c.modified_version) migrations[c.modified_version - 1].sql += "\n";
    auto loaded = load_with(migrations);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.message);
    // Covers schema and bookkeeping, so neither a pending migration nor a repaired or removed
    // record can slip in during the refusal.
    EXPECT_EQ(snapshot(), before);
    // A refused load must not leave a usable entry under the key, or queries could reach a
    // database whose records do not match the app.
    EXPECT_FALSE(registry_->find(app::kDatabaseKey));
  }
}

TEST_F(MigrationsTest, FailingMigrationRollsBackAndLaterLoadRetries) {
  auto migrations = app::build_migrations();
  // Element 2 is version 3. Its first statement works and its second fails, so there is something
  // to roll back; a failure in the first would prove nothing.
  migrations[2].sql = "CREATE TABLE half_done (x INTEGER);\nINSERT INTO no_such_table VALUES (1);";
  auto loaded = load_with(migrations);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "while executing migration 3: no such table: no_such_table");
  // Versions 1 and 2 stay recorded: the failure undoes its own migration and not those completed
  // before it.
  EXPECT_EQ(file_rows("SELECT max(version) AS v FROM _schema_migrations")[0]["v"], 2);
  // The table from the statement that worked is gone too, so text and record of a migration take
  // effect together or not at all.
  EXPECT_EQ(file_rows("SELECT count(*) AS n FROM sqlite_master WHERE name = 'half_done'")[0]["n"], 0);
  // After the failure the registry answers as if the database had never been opened, and the
  // message names the key it was asked for.
  EXPECT_EQ(registry_->select(app::kDatabaseKey, "SELECT 1", Json::array()).error().message,
            "database sqlite:velquist.db not loaded");

  // Version 3 left no record, so the real text does not clash with a stored sum. The load picks up
  // after version 2 and runs to 21.
  load_all();
  EXPECT_EQ(version(), 21);
}

// A database damaged outside the app (truncated, overwritten) is named in the failure, set aside
// whole on request, and a new one takes its place; a sound one is never set aside.
TEST_F(MigrationsTest, ADamagedDatabaseIsNamedAndCanBeSetAsideForANewOne) {
  const auto file = db_file();
  // The action is a plain function pointer, so the lambdas below must not capture anything.
  struct Damage {
    const char* what;
    void (*apply)(const std::filesystem::path&);
  };
  // Two kinds of damage: cutting to 8192 bytes keeps the start of the file, including SQLite's
  // header, but loses later pages, while the overwrite destroys the header as well.
  const Damage damages[] = {
      {"truncated", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 8192); }},
      {"overwritten",
       [](const std::filesystem::path& f) {
         // ASSERT needs a function returning void, which this lambda is. A failure here leaves the
         // lambda alone and not the test.
         ASSERT_TRUE(platform::write_file_atomic(f, std::string(65536, 'x')));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    load_all();
    // The rows make the file larger, so that the cut takes content away, and give the count at the
    // end something to differ from. $1 serves as id and path, so "/p/7" is both, and the paths
    // stay distinct.
    for (int i = 0; i < 200; ++i) {
      run("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ($1, 'p', $1, 0, 0)",
          Json::array({fmt::format("/p/{}", i)}));
    }
    // The damage must be done to a file at rest; an open connection could hold pages or write them
    // back over it.
    ASSERT_TRUE(registry_->close(std::nullopt));
    // Closed but sound, the database is refused by its condition and not because it is in use. The
    // case of an open one comes at the end.
    EXPECT_EQ(registry_->set_aside(app::kDatabaseKey).error().message,
              "database sqlite:velquist.db is not damaged");
    damage.apply(file);
    // Read after the damage, to show later that setting aside moves the bytes without any attempt
    // at repair.
    const auto bytes = platform::read_file(file).value();

    auto loaded = load_with(app::build_migrations());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(
        loaded.error().message.starts_with(fmt::format("The database {} is damaged: ", file.string())))
        << loaded.error().message;
    // Uses the same registry whose load has just failed; the damaged file is moved on this
    // explicit call and not by the load.
    auto moved = registry_->set_aside(app::kDatabaseKey);
    ASSERT_TRUE(moved) << moved.error().message;
    // The result is the new path: the old one with ".damaged-" and a further part that is not
    // fixed here.
    EXPECT_TRUE(moved->starts_with(file.string() + ".damaged-")) << *moved;
    EXPECT_EQ(platform::read_file(*moved).value(), bytes);  // the copy is the file as it was
    // A write-ahead log left at the old path would sit next to the new database, although it
    // belongs to the one that was moved.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));

    // The path is free now, so this load creates the file and runs the migrations from the first.
    load_all();
    EXPECT_EQ(version(), 21);
    // The 200 projects are not carried over; they remain in the file that was set aside.
    EXPECT_EQ(count("projects"), 0);
    EXPECT_FALSE(registry_->set_aside(app::kDatabaseKey));  // open: never moved under its pool
    ASSERT_TRUE(registry_->close(std::nullopt));
    // Clears the copy before the next round. That round goes on with the new, empty database, so
    // the same 200 ids can be inserted again.
    std::filesystem::remove(*moved);
  }
}

}  // namespace
}  // namespace velquist::testing

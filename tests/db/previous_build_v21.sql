-- velquist.db as the build before the migrations moved to src/app/migrations/*.sql left it:
-- the 21 migrations applied by that build (their recorded checksums), then one project added.
-- Made with: sqlite3 velquist.db .dump
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
INSERT INTO _schema_migrations VALUES(1,'initial schema','2026-12-15 16:16:57',1,X'a6f9da7d1a6fb741673416d5da841af77030678f00036163cac850ee7362e3ad3718a4b089ca952625689e1dee2816e5',1798912);
INSERT INTO _schema_migrations VALUES(2,'credential enhancement','2026-12-15 16:16:57',1,X'9a9a6370aa2b6cad143842cbcdf0c2747f6e886c7eb6b40aa446173bab6a065d0003203b8a6752c5b521b8d4bef60591',8837283);
INSERT INTO _schema_migrations VALUES(3,'openai oauth, remove cursor','2026-12-15 16:16:57',1,X'2ca7f3496f810b0df458060ea8fe8673a18c867db94504fb30ed555dc77d32c26a05914462f7d5b44b5fcc7b9274629b',7958794);
INSERT INTO _schema_migrations VALUES(4,'add config_dir for CLI config directories','2026-12-15 16:16:57',1,X'9869683fe57563de06601689cc198b8a823f6906fbe7ddd585eaf026a10534bd3dba9ca10d2a34d1dbdb860d47455ce2',3998297);
INSERT INTO _schema_migrations VALUES(5,'add remediation_cmd for credential validation','2026-12-15 16:16:57',1,X'ceddbf7c28acaeec588430f0f61e199649370bd5b44b2a5a515b6428aa0bb88a42d0f25e657fa0094f172511e5d2b525',3963214);
INSERT INTO _schema_migrations VALUES(6,'project CLI preferences and credential map','2026-12-15 16:16:57',1,X'040eaca7474b5ce149c5f5a5f0abb42e61f104d0e4c01c6948a6add564e03a02ab687835787cf18858276d55ba330b14',3501790);
INSERT INTO _schema_migrations VALUES(7,'workstream messages persistence','2026-12-15 16:16:57',1,X'9548c492cc30cc69cdfe25b3da84302a1787ae65159e2dfdeddcaab605acf73fd4dc6e3bd7463f2c56fae278718a1f32',638409);
INSERT INTO _schema_migrations VALUES(8,'add dev server columns to projects','2026-12-15 16:16:57',1,X'dc49f7ec4fe9788422d8947e056891ec8b1bb255fb89abecf62f567e9441432aeb5385ee968e6eb7895917fe421b7e88',2583204);
INSERT INTO _schema_migrations VALUES(9,'cursor as own provider','2026-12-15 16:16:57',1,X'9e7975215e2e5b4a5cb5a25262304d609eb348d085a6c95241d2569b13c3aa62d0e06149c508c1b7e4bc60dfafb4ae13',4017711);
INSERT INTO _schema_migrations VALUES(10,'scratch pad messages and project context','2026-12-15 16:16:57',1,X'948d8d969f3d1775abe9b2578684d6f4faa95c41c52fc3986b9b7bcbf6ddddc20f9ef7031894ad20c9ba62867ff177a3',1137107);
INSERT INTO _schema_migrations VALUES(11,'effort level for projects','2026-12-15 16:16:57',1,X'3c7ac9f77508e42d30eec22dd094be10e777d3b2bb61b7b900f26aeb3adbcab605bf30edc5f9bab3f565bd4e2d5c9cee',5833823);
INSERT INTO _schema_migrations VALUES(12,'editor chat messages','2026-12-15 16:16:57',1,X'7ad35dfb4057cc7926cc3b39e977e7c2dbc90e26c6c9983716253a638ac409864d0aa102748f03595738e13c0b85faef',589503);
INSERT INTO _schema_migrations VALUES(13,'terminal_workstreams','2026-12-15 16:16:57',1,X'713eb404faf69af508fda17afb968f81773e74287325c96885eb16fc415731adb0e1d8b846179e8ede09db23b3b6a383',1415243);
INSERT INTO _schema_migrations VALUES(14,'project group ordering','2026-12-15 16:16:57',1,X'af7182e954325f572d20aec5c468e1e29c98cee91abd5326f50177ac13d424af2b57f656869546870becec88b2694924',3936799);
INSERT INTO _schema_migrations VALUES(15,'pty session id for workstream reconnection','2026-12-15 16:16:57',1,X'c01dca4b60f12b7aedcb7d717429ea74c0f89cca51c00c622095ed35f3a2f65b72f494a163ea3cff2273d65e222c3107',1144099);
INSERT INTO _schema_migrations VALUES(16,'learning mode tables','2026-12-15 16:16:57',1,X'397c2f01d3aa97dd2cb244b6fb6462835d9a8f86dc59f1b0788d3ea4bd17c07bb71130807f6eea9fe6230e60e39fa8ba',932748);
INSERT INTO _schema_migrations VALUES(17,'add opencode provider','2026-12-15 16:16:57',1,X'e380c96ed00e309a1cb6e457e30599c089728c20e0555179506d37d1e090e34dd056427f5e0ee3a42951d80c4d721dfb',1728969);
INSERT INTO _schema_migrations VALUES(18,'provider models cache','2026-12-15 16:16:57',1,X'617c469e7ce058d33aea901fb2ad802bed25d9d07bc543ddfe4278ce9c4eae1e9d2adc4e6356228cb252c17ff1efc934',1275135);
INSERT INTO _schema_migrations VALUES(19,'merge sessions and checkpoint columns','2026-12-15 16:16:57',1,X'1f6f7c44d568c99c1d255176cae64130c2f88baea652617c621925646ff8b19a18602166cfcc285ecdb1dcdd1e66fc40',16728946);
INSERT INTO _schema_migrations VALUES(20,'isolation mode for workstreams','2026-12-15 16:16:57',1,X'407c221e610c071fc1b44c6a51be97072e4ef93ee3ac38082ed31dc580491bf1719bb7967e4fbecc3ebaa96730bb2337',2178093);
INSERT INTO _schema_migrations VALUES(21,'heartbeat column for crash detection','2026-12-15 16:16:57',1,X'5a9db6d3c4c4b7a4be38b46d60cba49b8220ca3d0145a04a9ef4d3a1ff94e0bc6f02a15bb9fc8866c52cc2362bf3995d',781386);
CREATE TABLE identities (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT DEFAULT '#6366f1',
    avatar TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    workstream_id TEXT NOT NULL REFERENCES workstreams(id) ON DELETE CASCADE,
    prompt TEXT NOT NULL,
    agent_cli TEXT NOT NULL,
    model TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'running' CHECK (status IN ('running', 'complete', 'error', 'cancelled')),
    started_at INTEGER NOT NULL,
    ended_at INTEGER,
    exit_code INTEGER
);
CREATE TABLE session_events (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    type TEXT NOT NULL CHECK (type IN ('output', 'thinking', 'tool_call', 'file_change', 'error', 'status')),
    content TEXT NOT NULL,
    timestamp INTEGER NOT NULL,
    file_path TEXT,
    diff TEXT,
    tool_name TEXT,
    model TEXT
);
CREATE TABLE processes (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    cwd TEXT,
    env TEXT DEFAULT '{}',
    port INTEGER,
    auto_start INTEGER DEFAULT 0,
    auto_restart INTEGER DEFAULT 0,
    restart_delay_ms INTEGER DEFAULT 1000,
    sort_order INTEGER DEFAULT 0,
    source TEXT DEFAULT 'manual' CHECK (source IN ('manual', 'package_json', 'makefile', 'procfile', 'docker_compose', 'detected')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL,
    content TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'global' CHECK (scope IN ('global', 'project')),
    project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
    agent_targets TEXT DEFAULT '["claude","codex","cursor-agent"]',
    enabled INTEGER DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (slug, scope, project_id)
);
CREATE TABLE mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    args TEXT DEFAULT '[]',
    env TEXT DEFAULT '{}',
    scope TEXT NOT NULL DEFAULT 'global' CHECK (scope IN ('global', 'project')),
    project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
    enabled INTEGER DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE scratch_sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    prompt TEXT NOT NULL,
    agent_cli TEXT NOT NULL,
    model TEXT NOT NULL,
    identity_id TEXT REFERENCES identities(id),
    status TEXT NOT NULL DEFAULT 'running',
    started_at INTEGER NOT NULL,
    ended_at INTEGER
, project_id TEXT REFERENCES projects(id), cwd TEXT);
CREATE TABLE project_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    color TEXT DEFAULT '#6366f1',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
, sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE project_group_members (
    group_id TEXT NOT NULL REFERENCES project_groups(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    sort_order INTEGER DEFAULT 0,
    PRIMARY KEY (group_id, project_id)
);
CREATE TABLE context_manifests (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    content TEXT NOT NULL,
    token_count INTEGER DEFAULT 0,
    generated_by TEXT DEFAULT 'auto' CHECK (generated_by IN ('auto', 'agent', 'manual')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (project_id)
);
CREATE TABLE token_usage (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    estimated_cost_usd REAL DEFAULT 0,
    model TEXT NOT NULL,
    recorded_at INTEGER NOT NULL
);
CREATE TABLE token_budgets (
    id TEXT PRIMARY KEY,
    scope TEXT NOT NULL CHECK (scope IN ('session', 'workstream', 'identity')),
    scope_id TEXT NOT NULL,
    max_input_tokens INTEGER,
    max_output_tokens INTEGER,
    max_cost_usd REAL,
    created_at INTEGER NOT NULL
);
CREATE TABLE workstream_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workstream_id TEXT NOT NULL REFERENCES workstreams(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    tool_name TEXT,
    file_path TEXT,
    diff TEXT,
    questions TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS "workstreams" (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'paused', 'complete', 'error', 'archived')),
    worktree_path TEXT,
    branch_name TEXT,
    identity_id TEXT REFERENCES identities(id),
    model_override TEXT,
    agent_cli TEXT DEFAULT 'claude' CHECK (agent_cli IN ('claude', 'codex', 'cursor', 'opencode')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
, mode TEXT NOT NULL DEFAULT 'chat', cli_session_id TEXT, pty_session_id TEXT, merge_commit_hash TEXT, last_checkpoint_at INTEGER, isolation_mode TEXT NOT NULL DEFAULT 'worktree', last_heartbeat_at INTEGER);
CREATE TABLE IF NOT EXISTS "projects" (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    default_identity_id TEXT REFERENCES identities(id),
    default_agent_cli TEXT DEFAULT 'claude' CHECK (default_agent_cli IN ('claude', 'codex', 'cursor', 'opencode')),
    credential_map TEXT DEFAULT '{}',
    model_map TEXT DEFAULT '{}',
    dev_command TEXT,
    dev_port INTEGER,
    dev_detected_from TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
, effort_level TEXT CHECK (effort_level IN ('low', 'medium', 'high')), sort_order INTEGER NOT NULL DEFAULT 0);
INSERT INTO projects VALUES('p1','Kept project','/srv/kept',NULL,'claude','{}','{}',NULL,NULL,NULL,1700000000,1700000000,NULL,0);
CREATE TABLE scratch_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL REFERENCES scratch_sessions(id) ON DELETE CASCADE,
    type TEXT NOT NULL DEFAULT 'text',
    content TEXT NOT NULL,
    tool_name TEXT,
    file_path TEXT,
    diff TEXT,
    questions TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE editor_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'text',
    content TEXT NOT NULL DEFAULT '',
    tool_name TEXT,
    file_path TEXT,
    diff TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch() * 1000)
);
CREATE TABLE terminal_transcripts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workstream_id TEXT NOT NULL REFERENCES workstreams(id) ON DELETE CASCADE,
    content TEXT NOT NULL DEFAULT '',
    captured_at INTEGER NOT NULL
);
CREATE TABLE learning_entries (
    id TEXT PRIMARY KEY,
    workstream_id TEXT NOT NULL,
    summary TEXT NOT NULL,
    explanation TEXT NOT NULL,
    concepts TEXT DEFAULT '[]',
    source_messages TEXT DEFAULT '[]',
    created_at INTEGER NOT NULL
);
CREATE TABLE glossary (
    id TEXT PRIMARY KEY,
    term TEXT NOT NULL,
    definition TEXT NOT NULL,
    persona TEXT NOT NULL,
    first_seen_workstream TEXT,
    created_at INTEGER NOT NULL,
    hit_count INTEGER DEFAULT 0
);
CREATE TABLE tutor_sessions (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL,
    pty_session_id TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'stopped')),
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS "provider_credentials" (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('anthropic', 'openai', 'google', 'openrouter', 'bedrock', 'cursor', 'opencode')),
    auth_type TEXT NOT NULL CHECK (auth_type IN ('api_key', 'oauth', 'detected', 'aws_profile', 'codex_oauth')),
    vault_ref TEXT NOT NULL DEFAULT '',
    refresh_vault_ref TEXT,
    org_id TEXT,
    display_name TEXT NOT NULL,
    available_models TEXT DEFAULT '[]',
    aws_profile_name TEXT,
    aws_region TEXT,
    token_expires_at INTEGER,
    config_dir TEXT,
    remediation_cmd TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE provider_models (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    capability_tags TEXT,
    last_fetched_at TEXT NOT NULL,
    UNIQUE (provider, model_id)
);
CREATE TABLE merge_sessions (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    started_at INTEGER NOT NULL,
    completed_at INTEGER,
    status TEXT NOT NULL DEFAULT 'in_progress' CHECK (status IN ('in_progress', 'completed', 'aborted')),
    strategy TEXT NOT NULL DEFAULT 'squash' CHECK (strategy IN ('squash', 'merge'))
);
CREATE TABLE merge_session_entries (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES merge_sessions(id) ON DELETE CASCADE,
    workstream_id TEXT NOT NULL REFERENCES workstreams(id) ON DELETE CASCADE,
    queue_position INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'preflight', 'applying', 'applied', 'conflict', 'skipped')),
    merge_commit_hash TEXT
);
DELETE FROM sqlite_sequence;
CREATE INDEX idx_sessions_workstream ON sessions(workstream_id);
CREATE INDEX idx_session_events_session ON session_events(session_id);
CREATE INDEX idx_session_events_type ON session_events(type);
CREATE INDEX idx_skills_scope ON skills(scope, project_id);
CREATE INDEX idx_mcp_servers_scope ON mcp_servers(scope, project_id);
CREATE INDEX idx_project_group_members_project ON project_group_members(project_id);
CREATE INDEX idx_token_usage_session ON token_usage(session_id);
CREATE INDEX idx_context_manifests_project ON context_manifests(project_id);
CREATE INDEX idx_workstream_messages_ws ON workstream_messages(workstream_id, created_at);
CREATE INDEX idx_workstreams_project ON workstreams(project_id);
CREATE INDEX idx_scratch_messages_session ON scratch_messages(session_id);
CREATE INDEX idx_editor_messages_project ON editor_messages(project_id);
CREATE INDEX idx_terminal_transcripts_workstream ON terminal_transcripts(workstream_id);
CREATE INDEX idx_learning_entries_workstream ON learning_entries(workstream_id);
CREATE INDEX idx_glossary_term ON glossary(term);
COMMIT;

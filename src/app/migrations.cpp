#include "app/migrations.h"

namespace velquist::app {

namespace {

constexpr const char* kV1 = R"sql(CREATE TABLE IF NOT EXISTS identities (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT DEFAULT '#6366f1',
    avatar TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS provider_credentials (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('anthropic', 'openai', 'google', 'cursor')),
    auth_type TEXT NOT NULL CHECK (auth_type IN ('api_key', 'oauth')),
    vault_ref TEXT NOT NULL,
    refresh_vault_ref TEXT,
    org_id TEXT,
    display_name TEXT NOT NULL,
    available_models TEXT DEFAULT '[]',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    default_identity_id TEXT REFERENCES identities(id),
    model_map TEXT DEFAULT '{}',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS workstreams (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'paused', 'complete', 'error')),
    worktree_path TEXT,
    branch_name TEXT,
    identity_id TEXT REFERENCES identities(id),
    model_override TEXT,
    agent_cli TEXT DEFAULT 'claude' CHECK (agent_cli IN ('claude', 'codex', 'cursor-agent')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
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

CREATE TABLE IF NOT EXISTS session_events (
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

CREATE TABLE IF NOT EXISTS processes (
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

CREATE TABLE IF NOT EXISTS skills (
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

CREATE TABLE IF NOT EXISTS mcp_servers (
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

CREATE TABLE IF NOT EXISTS scratch_sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    prompt TEXT NOT NULL,
    agent_cli TEXT NOT NULL,
    model TEXT NOT NULL,
    identity_id TEXT REFERENCES identities(id),
    status TEXT NOT NULL DEFAULT 'running',
    started_at INTEGER NOT NULL,
    ended_at INTEGER
);

CREATE TABLE IF NOT EXISTS project_groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    color TEXT DEFAULT '#6366f1',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS project_group_members (
    group_id TEXT NOT NULL REFERENCES project_groups(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    sort_order INTEGER DEFAULT 0,
    PRIMARY KEY (group_id, project_id)
);

CREATE TABLE IF NOT EXISTS context_manifests (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    content TEXT NOT NULL,
    token_count INTEGER DEFAULT 0,
    generated_by TEXT DEFAULT 'auto' CHECK (generated_by IN ('auto', 'agent', 'manual')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (project_id)
);

CREATE TABLE IF NOT EXISTS token_usage (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    estimated_cost_usd REAL DEFAULT 0,
    model TEXT NOT NULL,
    recorded_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS token_budgets (
    id TEXT PRIMARY KEY,
    scope TEXT NOT NULL CHECK (scope IN ('session', 'workstream', 'identity')),
    scope_id TEXT NOT NULL,
    max_input_tokens INTEGER,
    max_output_tokens INTEGER,
    max_cost_usd REAL,
    created_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_workstreams_project ON workstreams(project_id);
CREATE INDEX IF NOT EXISTS idx_sessions_workstream ON sessions(workstream_id);
CREATE INDEX IF NOT EXISTS idx_session_events_session ON session_events(session_id);
CREATE INDEX IF NOT EXISTS idx_session_events_type ON session_events(type);
CREATE INDEX IF NOT EXISTS idx_skills_scope ON skills(scope, project_id);
CREATE INDEX IF NOT EXISTS idx_mcp_servers_scope ON mcp_servers(scope, project_id);
CREATE INDEX IF NOT EXISTS idx_project_group_members_project ON project_group_members(project_id);
CREATE INDEX IF NOT EXISTS idx_token_usage_session ON token_usage(session_id);
CREATE INDEX IF NOT EXISTS idx_context_manifests_project ON context_manifests(project_id);
)sql";

constexpr const char* kV2 = R"sql(CREATE TABLE provider_credentials_new (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('anthropic', 'openai', 'google', 'cursor', 'openrouter', 'bedrock')),
    auth_type TEXT NOT NULL CHECK (auth_type IN ('api_key', 'oauth', 'detected', 'aws_profile')),
    vault_ref TEXT NOT NULL DEFAULT '',
    refresh_vault_ref TEXT,
    org_id TEXT,
    display_name TEXT NOT NULL,
    available_models TEXT DEFAULT '[]',
    aws_profile_name TEXT,
    aws_region TEXT,
    token_expires_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT INTO provider_credentials_new (id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
                                      display_name, available_models, created_at, updated_at)
SELECT id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
       display_name, available_models, created_at, updated_at
FROM provider_credentials;

DROP TABLE provider_credentials;

ALTER TABLE provider_credentials_new RENAME TO provider_credentials;
)sql";

constexpr const char* kV3 = R"sql(CREATE TABLE provider_credentials_new (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('anthropic', 'openai', 'google', 'openrouter', 'bedrock')),
    auth_type TEXT NOT NULL CHECK (auth_type IN ('api_key', 'oauth', 'detected', 'aws_profile', 'codex_oauth')),
    vault_ref TEXT NOT NULL DEFAULT '',
    refresh_vault_ref TEXT,
    org_id TEXT,
    display_name TEXT NOT NULL,
    available_models TEXT DEFAULT '[]',
    aws_profile_name TEXT,
    aws_region TEXT,
    token_expires_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT INTO provider_credentials_new (id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
                                      display_name, available_models, aws_profile_name, aws_region,
                                      token_expires_at, created_at, updated_at)
SELECT id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
       display_name, available_models, aws_profile_name, aws_region,
       token_expires_at, created_at, updated_at
FROM provider_credentials
WHERE provider <> 'cursor';

DROP TABLE provider_credentials;

ALTER TABLE provider_credentials_new RENAME TO provider_credentials;

CREATE TABLE workstreams_new (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'paused', 'complete', 'error')),
    worktree_path TEXT,
    branch_name TEXT,
    identity_id TEXT REFERENCES identities(id),
    model_override TEXT,
    agent_cli TEXT DEFAULT 'claude' CHECK (agent_cli IN ('claude', 'codex')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT INTO workstreams_new (id, project_id, name, description, status, worktree_path, branch_name,
                             identity_id, model_override, agent_cli, created_at, updated_at)
SELECT id, project_id, name, description, status, worktree_path, branch_name,
       identity_id, model_override,
       CASE WHEN agent_cli = 'cursor-agent' THEN 'claude' ELSE agent_cli END,
       created_at, updated_at
FROM workstreams;

DROP TABLE workstreams;

ALTER TABLE workstreams_new RENAME TO workstreams;

CREATE INDEX IF NOT EXISTS idx_workstreams_project ON workstreams(project_id);

UPDATE skills SET agent_targets = REPLACE(agent_targets, ',"cursor-agent"', '')
WHERE agent_targets LIKE '%cursor-agent%';
UPDATE skills SET agent_targets = REPLACE(agent_targets, '"cursor-agent",', '')
WHERE agent_targets LIKE '%cursor-agent%';
UPDATE skills SET agent_targets = REPLACE(agent_targets, '"cursor-agent"', '')
WHERE agent_targets LIKE '%cursor-agent%';
)sql";

constexpr const char* kV4 = R"sql(ALTER TABLE provider_credentials ADD COLUMN config_dir TEXT;
)sql";

constexpr const char* kV5 = R"sql(ALTER TABLE provider_credentials ADD COLUMN remediation_cmd TEXT;
)sql";

constexpr const char* kV6 =
    R"sql(ALTER TABLE projects ADD COLUMN default_agent_cli TEXT DEFAULT 'claude' CHECK (default_agent_cli IN ('claude', 'codex'));
ALTER TABLE projects ADD COLUMN credential_map TEXT DEFAULT '{}';
)sql";

constexpr const char* kV7 = R"sql(CREATE TABLE workstream_messages (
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

CREATE INDEX idx_workstream_messages_ws ON workstream_messages(workstream_id, created_at);
)sql";

constexpr const char* kV8 = R"sql(ALTER TABLE projects ADD COLUMN dev_command TEXT;
ALTER TABLE projects ADD COLUMN dev_port INTEGER;
ALTER TABLE projects ADD COLUMN dev_detected_from TEXT;
)sql";

constexpr const char* kV9 = R"sql(PRAGMA foreign_keys = OFF;

CREATE TABLE provider_credentials_new (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL REFERENCES identities(id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('anthropic', 'openai', 'google', 'openrouter', 'bedrock', 'cursor')),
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

INSERT INTO provider_credentials_new (id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
                                      display_name, available_models, aws_profile_name, aws_region,
                                      token_expires_at, config_dir, remediation_cmd, created_at, updated_at)
SELECT id, identity_id,
       CASE WHEN provider = 'anthropic' AND display_name LIKE 'Cursor%' THEN 'cursor' ELSE provider END,
       auth_type, vault_ref, refresh_vault_ref, org_id,
       display_name, available_models, aws_profile_name, aws_region,
       token_expires_at, config_dir, remediation_cmd, created_at, updated_at
FROM provider_credentials;

DROP TABLE provider_credentials;

ALTER TABLE provider_credentials_new RENAME TO provider_credentials;

CREATE TABLE workstreams_new (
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
);

INSERT INTO workstreams_new (id, project_id, name, description, status, worktree_path, branch_name,
                             identity_id, model_override, agent_cli, created_at, updated_at)
SELECT id, project_id, name, description, status, worktree_path, branch_name,
       identity_id, model_override, agent_cli, created_at, updated_at
FROM workstreams;

DROP TABLE workstreams;

ALTER TABLE workstreams_new RENAME TO workstreams;

CREATE INDEX IF NOT EXISTS idx_workstreams_project ON workstreams(project_id);

CREATE TABLE projects_new (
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
);

INSERT INTO projects_new (id, name, path, default_identity_id, default_agent_cli, credential_map, model_map,
                          dev_command, dev_port, dev_detected_from, created_at, updated_at)
SELECT id, name, path, default_identity_id, default_agent_cli, credential_map, model_map,
       dev_command, dev_port, dev_detected_from, created_at, updated_at
FROM projects;

DROP TABLE projects;

ALTER TABLE projects_new RENAME TO projects;

PRAGMA foreign_keys = ON;
)sql";

constexpr const char* kV10 =
    R"sql(ALTER TABLE scratch_sessions ADD COLUMN project_id TEXT REFERENCES projects(id);
ALTER TABLE scratch_sessions ADD COLUMN cwd TEXT;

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

CREATE INDEX idx_scratch_messages_session ON scratch_messages(session_id);
)sql";

constexpr const char* kV11 =
    R"sql(ALTER TABLE projects ADD COLUMN effort_level TEXT CHECK (effort_level IN ('low', 'medium', 'high'));
)sql";

constexpr const char* kV12 = R"sql(CREATE TABLE editor_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'text',
    content TEXT NOT NULL DEFAULT '',
    tool_name TEXT,
    file_path TEXT,
    diff TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch() * 1000)
);

CREATE INDEX idx_editor_messages_project ON editor_messages(project_id);
)sql";

constexpr const char* kV13 = R"sql(ALTER TABLE workstreams ADD COLUMN mode TEXT NOT NULL DEFAULT 'chat';
ALTER TABLE workstreams ADD COLUMN cli_session_id TEXT;

CREATE TABLE terminal_transcripts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workstream_id TEXT NOT NULL REFERENCES workstreams(id) ON DELETE CASCADE,
    content TEXT NOT NULL DEFAULT '',
    captured_at INTEGER NOT NULL
);

CREATE INDEX idx_terminal_transcripts_workstream ON terminal_transcripts(workstream_id);
)sql";

constexpr const char* kV14 =
    R"sql(ALTER TABLE project_groups ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
ALTER TABLE projects ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr const char* kV15 = R"sql(ALTER TABLE workstreams ADD COLUMN pty_session_id TEXT;
)sql";

constexpr const char* kV16 = R"sql(CREATE TABLE learning_entries (
    id TEXT PRIMARY KEY,
    workstream_id TEXT NOT NULL,
    summary TEXT NOT NULL,
    explanation TEXT NOT NULL,
    concepts TEXT DEFAULT '[]',
    source_messages TEXT DEFAULT '[]',
    created_at INTEGER NOT NULL
);

CREATE INDEX idx_learning_entries_workstream ON learning_entries(workstream_id);

CREATE TABLE glossary (
    id TEXT PRIMARY KEY,
    term TEXT NOT NULL,
    definition TEXT NOT NULL,
    persona TEXT NOT NULL,
    first_seen_workstream TEXT,
    created_at INTEGER NOT NULL,
    hit_count INTEGER DEFAULT 0
);

CREATE INDEX idx_glossary_term ON glossary(term);

CREATE TABLE tutor_sessions (
    id TEXT PRIMARY KEY,
    identity_id TEXT NOT NULL,
    pty_session_id TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'stopped')),
    created_at INTEGER NOT NULL
);
)sql";

constexpr const char* kV17 = R"sql(PRAGMA foreign_keys = OFF;

CREATE TABLE provider_credentials_new (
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

INSERT INTO provider_credentials_new (id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
                                      display_name, available_models, aws_profile_name, aws_region,
                                      token_expires_at, config_dir, remediation_cmd, created_at, updated_at)
SELECT id, identity_id, provider, auth_type, vault_ref, refresh_vault_ref, org_id,
       display_name, available_models, aws_profile_name, aws_region,
       token_expires_at, config_dir, remediation_cmd, created_at, updated_at
FROM provider_credentials;

DROP TABLE provider_credentials;

ALTER TABLE provider_credentials_new RENAME TO provider_credentials;

PRAGMA foreign_keys = ON;
)sql";

constexpr const char* kV18 = R"sql(CREATE TABLE provider_models (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    capability_tags TEXT,
    last_fetched_at TEXT NOT NULL,
    UNIQUE (provider, model_id)
);
)sql";

constexpr const char* kV19 = R"sql(ALTER TABLE workstreams ADD COLUMN merge_commit_hash TEXT;
ALTER TABLE workstreams ADD COLUMN last_checkpoint_at INTEGER;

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
)sql";

constexpr const char* kV20 =
    R"sql(ALTER TABLE workstreams ADD COLUMN isolation_mode TEXT NOT NULL DEFAULT 'worktree';
)sql";

constexpr const char* kV21 = R"sql(ALTER TABLE workstreams ADD COLUMN last_heartbeat_at INTEGER;
)sql";

}  // namespace

std::vector<db::Migration> build_migrations() {
  return {
      {1, "initial schema", kV1},
      {2, "credential enhancement", kV2},
      {3, "openai oauth, remove cursor", kV3},
      {4, "add config_dir for CLI config directories", kV4},
      {5, "add remediation_cmd for credential validation", kV5},
      {6, "project CLI preferences and credential map", kV6},
      {7, "workstream messages persistence", kV7},
      {8, "add dev server columns to projects", kV8},
      {9, "cursor as own provider", kV9},
      {10, "scratch pad messages and project context", kV10},
      {11, "effort level for projects", kV11},
      {12, "editor chat messages", kV12},
      {13, "terminal_workstreams", kV13},
      {14, "project group ordering", kV14},
      {15, "pty session id for workstream reconnection", kV15},
      {16, "learning mode tables", kV16},
      {17, "add opencode provider", kV17},
      {18, "provider models cache", kV18},
      {19, "merge sessions and checkpoint columns", kV19},
      {20, "isolation mode for workstreams", kV20},
      {21, "heartbeat column for crash detection", kV21},
  };
}

}  // namespace velquist::app

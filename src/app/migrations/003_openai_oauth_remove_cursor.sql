CREATE TABLE provider_credentials_new (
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

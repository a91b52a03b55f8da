PRAGMA foreign_keys = OFF;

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

ALTER TABLE projects ADD COLUMN default_agent_cli TEXT DEFAULT 'claude' CHECK (default_agent_cli IN ('claude', 'codex'));
ALTER TABLE projects ADD COLUMN credential_map TEXT DEFAULT '{}';

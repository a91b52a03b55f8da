ALTER TABLE workstreams ADD COLUMN isolation_mode TEXT NOT NULL DEFAULT 'worktree';

ALTER TABLE workstreams ADD COLUMN merge_commit_hash TEXT;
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

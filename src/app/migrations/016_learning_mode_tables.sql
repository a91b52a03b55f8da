CREATE TABLE learning_entries (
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

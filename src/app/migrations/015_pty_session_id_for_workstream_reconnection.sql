ALTER TABLE workstreams ADD COLUMN pty_session_id TEXT;

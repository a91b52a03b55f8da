ALTER TABLE workstreams ADD COLUMN last_heartbeat_at INTEGER;

ALTER TABLE projects ADD COLUMN dev_command TEXT;
ALTER TABLE projects ADD COLUMN dev_port INTEGER;
ALTER TABLE projects ADD COLUMN dev_detected_from TEXT;

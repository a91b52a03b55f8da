ALTER TABLE projects ADD COLUMN effort_level TEXT CHECK (effort_level IN ('low', 'medium', 'high'));

ALTER TABLE provider_credentials ADD COLUMN config_dir TEXT;

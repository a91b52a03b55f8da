ALTER TABLE provider_credentials ADD COLUMN remediation_cmd TEXT;

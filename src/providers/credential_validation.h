#pragma once
// Whether a stored credential can still be used, checked without sending its secret anywhere:
// a detected CLI login by its login file, an OpenAI sign-in by its expiry, an AWS profile by
// the AWS CLI's caller identity.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::db {
class SqlPoolRegistry;
}

namespace velquist::providers {

struct CredentialValidation {
  std::string status;  // "valid", "expired", "error"
  std::string message;
  std::optional<std::string> remediation;
  bool blocking = false;
};

Json to_json(const CredentialValidation& validation);  // {status, message, remediation, blocking}

struct CredentialRow {
  std::string auth_type;
  std::string provider;
  std::string vault_ref;
  std::optional<std::string> config_dir;
  std::optional<std::string> aws_profile_name;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::string> remediation_cmd;
};

struct ValidationContext {
  std::optional<std::filesystem::path> home;
  std::int64_t now_ms = 0;
  std::chrono::milliseconds aws_limit{5000};
};

// The checks on a row already read.
CredentialValidation validate_row(const CredentialRow& row, const ValidationContext& context);

// The command: reads the row from "sqlite:velquist.db" through the SQL facility.
Result<CredentialValidation> validate_credential(const std::string& credential_id,
                                                 std::shared_ptr<db::SqlPoolRegistry> sql);

}  // namespace velquist::providers

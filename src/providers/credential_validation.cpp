/*
 * Decides whether a stored credential is usable and, where it can, says what to do if it is not.
 * validate_credential reads one row, decode_row turns it into a typed CredentialRow, and
 * validate_row picks a check by auth_type, using a ValidationContext that carries the home folder,
 * the clock and the AWS time limit. A failed Result means the row could not be read; a credential
 * that fails its check is an ordinary result with status "expired" or "error".
 */
#include "providers/credential_validation.h"

#include "db/sql_registry.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/strict_json.h"
#include "platform/utf8.h"
#include "providers/config.h"

namespace velquist::providers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseKey = "sqlite:velquist.db";
// Five minutes in milliseconds, the unit of now_ms and token_expires_at, so a token about to run
// out already counts as expired.
constexpr std::int64_t kExpiryMargin = 300'000;

CredentialValidation valid(std::string message) {
  return {"valid", std::move(message), std::nullopt, false};
}

// One entry per CLI whose login file can be checked. config_dir stands in for the CLI's own
// folder, so Codex's file is auth.json there but .codex/auth.json under home.
struct LoginFileCheck {
  std::string_view provider;
  std::string_view file_in_dir;    // under config_dir
  std::string_view home_relative;  // under home
  std::string_view missing_word;   // "Auth" or "Config"
  std::string_view success;
  std::string_view failure;
  std::string_view remediation;
};

constexpr LoginFileCheck kLoginChecks[] = {
    {"anthropic", ".claude.json", ".claude.json", "Config", "Claude Code login active",
     "Claude Code OAuth account not found in config", "Run 'claude' to re-authenticate"},
    {"openai", "auth.json", ".codex/auth.json", "Auth", "Codex CLI login active",
     "Codex CLI tokens not found in auth file", "Run 'codex' to re-authenticate"},
    {"cursor", "cli-config.json", ".cursor/cli-config.json", "Config", "Cursor CLI login active",
     "Cursor CLI auth not found in config", "Run 'agent login' to authenticate"},
};

// Whether the login file's object holds the key that proves a sign-in.
bool proves_login(std::string_view provider, const Json& doc) {
  // A key holding null counts as absent, but any other value passes, whatever its type.
  auto present = [&](const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
  };
  if (provider == "anthropic") return present(doc, "oauthAccount");
  if (provider == "openai") return present(doc, "tokens");
  // Every other provider takes this path, which in kLoginChecks means Cursor: a top-level access
  // token or an authId inside authInfo is enough, an email alone is not.
  if (present(doc, "accessToken")) return true;
  auto auth = doc.find("authInfo");
  return auth != doc.end() && auth->is_object() && present(*auth, "authId");
}

CredentialValidation check_login_file(const LoginFileCheck& check, const CredentialRow& row,
                                      const ValidationContext& context) {
  const std::string remediation(check.remediation);
  fs::path file;
  // A config_dir in the row wins outright; home is not tried when the file is missing there.
  if (row.config_dir) {
    file = fs::path(*row.config_dir) / check.file_in_dir;
  } else if (context.home) {
    file = *context.home / fs::path(check.home_relative);
  } else {
    return {"error", "Cannot determine home directory", remediation, false};
  }
  auto text = platform::read_file(file);
  if (!text || !platform::is_valid_utf8(*text)) {
    return {"expired", fmt::format("{} file not found: {}", check.missing_word, file.string()), remediation,
            false};
  }
  auto doc = platform::parse_strict_json(*text);
  // Malformed JSON and a missing login key give the same answer, with the same remediation.
  if (!doc || !doc->is_object() || !proves_login(check.provider, *doc)) {
    return {"expired", std::string(check.failure), remediation, false};
  }
  return valid(std::string(check.success));
}

// Unlike with a login file, a failure here is blocking. Without a profile or command in the row,
// the profile is "default" and the remediation "aws sso login --profile default".
CredentialValidation check_aws_profile(const CredentialRow& row, const ValidationContext& context) {
  const std::string profile = row.aws_profile_name.value_or("default");
  const std::string remediation = row.remediation_cmd.value_or("aws sso login --profile " + profile);
  auto ran = platform::run_process({
      .program = "aws",
      .args = {"sts", "get-caller-identity", "--profile", profile},
      .timeout = context.aws_limit,
  });
  if (!ran) return {"error", "Failed to run AWS CLI: " + ran.error().message, remediation, true};
  // Tested before success() so that a run cut off by the limit is reported as a timeout, not as an
  // expired session.
  if (ran->timed_out) {
    return {"error", fmt::format("AWS STS check timed out for profile '{}'", profile), remediation, true};
  }
  if (!ran->success()) {
    return {"expired",
            fmt::format("AWS profile '{}' session expired: {}", profile,
                        platform::trim(platform::utf8_lossy(ran->err))),
            remediation, true};
  }
  return valid(fmt::format("AWS profile '{}' session active", profile));
}

// A column missing from the row reads the same as NULL; any other non-text value is an error
// rather than being converted.
Result<std::optional<std::string>> nullable_text(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return failf("column {} is not text", column);
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const Json& row, const char* column) {
  VQ_TRY(auto value, nullable_text(row, column));
  if (!value) return failf("column {} is NULL", column);
  return std::move(*value);
}

Result<CredentialRow> decode_row(const Json& row) {
  CredentialRow decoded;
  VQ_TRY(decoded.auth_type, required_text(row, "auth_type"));
  VQ_TRY(decoded.provider, required_text(row, "provider"));
  VQ_TRY(decoded.vault_ref, required_text(row, "vault_ref"));
  VQ_TRY(decoded.config_dir, nullable_text(row, "config_dir"));
  VQ_TRY(decoded.aws_profile_name, nullable_text(row, "aws_profile_name"));
  VQ_TRY(decoded.remediation_cmd, nullable_text(row, "remediation_cmd"));
  auto expires = row.find("token_expires_at");
  if (expires != row.end() && !expires->is_null()) {
    if (!expires->is_number_integer()) return fail("column token_expires_at is not an integer");
    decoded.token_expires_at = expires->get<std::int64_t>();
  }
  return decoded;
}

// Wall-clock time since the Unix epoch, because it is compared with a stored expiry; a steady
// clock would share no origin with it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Json to_json(const CredentialValidation& validation) {
  Json out = Json::object();
  out["status"] = validation.status;
  out["message"] = validation.message;
  out["remediation"] = validation.remediation ? Json(*validation.remediation) : Json(nullptr);
  out["blocking"] = validation.blocking;
  return out;
}

CredentialValidation validate_row(const CredentialRow& row, const ValidationContext& context) {
  if (row.auth_type == "api_key") {
    return {"valid", "API key validation deferred to frontend", "Re-enter key in credential settings", false};
  }
  if (row.auth_type == "detected") {
    for (const auto& check : kLoginChecks) {
      if (row.provider == check.provider) return check_login_file(check, row, context);
    }
    return valid(fmt::format("No validation for detected {} provider", row.provider));
  }
  if (row.auth_type == "codex_oauth") {
    if (!row.token_expires_at) {
      return {"expired", "OpenAI OAuth token has no expiry set", "Re-authenticate with OpenAI", true};
    }
    // The comparison is strict: with now at 1,000,000, an expiry of 1,300,000 already counts as
    // expired and 1,300,001 as active.
    if (*row.token_expires_at > context.now_ms + kExpiryMargin) return valid("OpenAI OAuth token active");
    return {"expired", "OpenAI OAuth token expired or expiring soon", "Re-authenticate with OpenAI", true};
  }
  if (row.auth_type == "aws_profile") return check_aws_profile(row, context);
  return valid(fmt::format("No validation for auth type: {}", row.auth_type));
}

Result<CredentialValidation> validate_credential(const std::string& credential_id,
                                                 std::shared_ptr<db::SqlPoolRegistry> sql) {
  auto database = sql ? sql->find(kDatabaseKey) : nullptr;
  if (!database) return fail("Database not initialized");
  auto rows = database->select(
      "SELECT auth_type, provider, vault_ref, config_dir, aws_profile_name, token_expires_at, "
      "remediation_cmd "
      "FROM provider_credentials WHERE id = ?",
      Json::array({credential_id}));
  if (!rows) return fail("DB query failed: " + rows.error().message);
  if (!rows->is_array() || rows->empty())
    return fail(ErrorKind::not_found, "Credential not found: " + credential_id);
  auto row = decode_row(rows->at(0));
  if (!row) return fail("DB query failed: " + row.error().message);
  // Home, clock and environment are read here on every call, so validate_row itself can be run
  // with fixed values.
  return validate_row(*row, {platform::home_dir(), now_ms(), provider_config_from_env().aws_sts_timeout});
}

}  // namespace velquist::providers

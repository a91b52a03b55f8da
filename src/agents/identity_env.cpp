/*
 * Turns an identity's stored credentials into the environment variables an agent CLI starts with.
 * resolve_identity_env takes the CLI's providers from its table row, queries the credentials of
 * each in that order, chooses one and maps its auth type to variables. Database failures and
 * unreadable required columns come back as errors, while a missing credential or an unknown auth
 * type gives a warning beside an empty env. The name look-ups answer a CLI or provider they do not
 * know with a fallback value, not an error.
 */
#include "agents/identity_env.h"

#include <fmt/format.h>

#include <map>

#include "agents/cli_table.h"

namespace velquist::agents {

namespace {

struct CredentialRow {
  std::string id, provider, auth_type, vault_ref;
  std::optional<std::string> aws_profile_name, aws_region, config_dir;
};

// Reads a row by column name. A required column that is missing, null or not text fails the row,
// while an optional one in the same state just becomes nullopt.
Result<CredentialRow> read_row(const Json& row) {
  auto required = [&](const char* key) -> Result<std::string> {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return failf("column {} is not text", key);
    return it->get<std::string>();
  };
  auto optional = [&](const char* key) -> std::optional<std::string> {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  CredentialRow out;
  VQ_TRY(out.id, required("id"));
  VQ_TRY(out.provider, required("provider"));
  VQ_TRY(out.auth_type, required("auth_type"));
  VQ_TRY(out.vault_ref, required("vault_ref"));
  out.aws_profile_name = optional("aws_profile_name");
  out.aws_region = optional("aws_region");
  out.config_dir = optional("config_dir");
  return out;
}

}  // namespace

// A name outside the CLI table is taken as its own provider, so "foo" looks for credentials of
// provider "foo".
std::string provider_for_cli(const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? std::string(row->providers[0]) : agent_cli;
}

std::string api_key_env_var(const std::string& provider) {
  static const std::map<std::string, std::string, std::less<>> kVars{{"anthropic", "ANTHROPIC_API_KEY"},
                                                                     {"openai", "OPENAI_API_KEY"},
                                                                     {"openrouter", "OPENROUTER_API_KEY"},
                                                                     {"google", "GOOGLE_API_KEY"},
                                                                     {"cursor", "CURSOR_API_KEY"}};
  // A provider without an entry gets the generic name "API_KEY".
  auto it = kVars.find(provider);
  return it == kVars.end() ? "API_KEY" : it->second;
}

std::string config_dir_env_var(const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? std::string(row->config_dir_var) : "CONFIG_DIR";
}

std::vector<std::string> providers_for_cli(const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  if (!row) return {agent_cli};
  std::vector<std::string> out;
  // Drops the filler of a CLI with a single provider: codex's {"openai", ""} becomes {"openai"},
  // which saves a query for an empty provider name.
  for (std::string_view provider : row->providers)
    if (!provider.empty()) out.emplace_back(provider);
  return out;
}

Result<Json> resolve_identity_env(const std::string& identity_id, const std::string& agent_cli,
                                  const std::optional<std::string>& credential_id,
                                  const std::shared_ptr<db::SqlPoolRegistry>& sql) {
  // Used for the warning text alone; the queries below go through the whole provider list.
  const std::string provider = provider_for_cli(agent_cli);
  auto database = sql ? sql->find(kAppDatabaseKey) : nullptr;
  if (!database) return fail("Database not initialized");

  // Every credential of the CLI's providers, the CLI's own provider first.
  std::vector<CredentialRow> credentials;
  // One query per provider keeps the result in provider order: for claude the anthropic rows come
  // before the bedrock ones, which makes front() the default choice.
  for (const auto& each : providers_for_cli(agent_cli)) {
    auto rows = database->select(
        "SELECT id, provider, auth_type, vault_ref, org_id, aws_profile_name, aws_region, config_dir "
        "FROM provider_credentials WHERE identity_id = ? AND provider = ?",
        Json::array({identity_id, each}));
    if (!rows) return failf("DB query failed: {}", rows.error().message);
    for (const Json& row : *rows) {
      auto read = read_row(row);
      // One unreadable row fails the whole call, even if another credential would have been
      // chosen.
      if (!read) return failf("DB query failed: {}", read.error().message);
      credentials.push_back(std::move(*read));
    }
  }

  Json env = Json::object();
  Json warnings = Json::array();
  if (credentials.empty()) {
    warnings.push_back(
        fmt::format("No {} credential on this identity \xe2\x80\x94 using system default", provider));
    return Json{{"env", std::move(env)}, {"warnings", std::move(warnings)}};
  }
  // The credential picked for this start counts whichever of the CLI's providers it is of
  // (a Bedrock profile for claude); without a pick, the first row in provider order.
  const CredentialRow* chosen = &credentials.front();
  // An id that matches none of the loaded rows leaves the default in place. The vector no longer
  // grows here, so the pointer into it stays valid.
  if (credential_id) {
    for (const auto& row : credentials) {
      if (row.id == *credential_id) {
        chosen = &row;
        break;
      }
    }
  }
  const std::string& auth = chosen->auth_type;
  // The variable is named after the credential's provider, not the CLI: opencode with an anthropic
  // credential gets ANTHROPIC_API_KEY. An empty vault_ref sets nothing and adds no warning.
  if (auth == "api_key" || auth == "codex_oauth") {
    if (!chosen->vault_ref.empty()) env[api_key_env_var(chosen->provider)] = "__vault__:" + chosen->vault_ref;
  } else if (auth == "aws_profile") {
    // Profile and region are independent, so either may be set without the other.
    if (chosen->aws_profile_name) env["AWS_PROFILE"] = *chosen->aws_profile_name;
    if (chosen->aws_region) env["AWS_REGION"] = *chosen->aws_region;
  } else if (auth == "detected") {
    // Here the variable depends on the CLI, since it names that program's own configuration
    // folder.
    if (chosen->config_dir) env[config_dir_env_var(agent_cli)] = *chosen->config_dir;
  } else {
    warnings.push_back("Unknown auth type: " + auth);
  }
  return Json{{"env", std::move(env)}, {"warnings", std::move(warnings)}};
}

}  // namespace velquist::agents

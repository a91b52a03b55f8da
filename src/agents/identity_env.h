#pragma once
// The environment an agent runs with for an identity: the chosen credential of the CLI's
// provider as variables. Secrets never pass here: a vault-held key is answered as the
// placeholder "__vault__:<record>", which the front end replaces.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sql_registry.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::agents {

inline constexpr std::string_view kAppDatabaseKey = "sqlite:velquist.db";

std::string provider_for_cli(const std::string& agent_cli);
std::string api_key_env_var(const std::string& provider);
std::string config_dir_env_var(const std::string& agent_cli);
// The providers whose credentials serve a CLI, the one of provider_for_cli first.
std::vector<std::string> providers_for_cli(const std::string& agent_cli);

// {"env": {name: value}, "warnings": [text]}
Result<Json> resolve_identity_env(const std::string& identity_id, const std::string& agent_cli,
                                  const std::optional<std::string>& credential_id,
                                  const std::shared_ptr<db::SqlPoolRegistry>& sql);

}  // namespace velquist::agents

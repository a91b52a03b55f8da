#pragma once
// Installing a missing agent CLI through its vendor's channel, and the CLIs' own sign-ins.
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "providers/config.h"
#include "providers/login_files.h"

namespace velquist::providers {

struct InstallResult {
  bool success = false;
  std::optional<std::string> error;
};

Json to_json(const InstallResult& result);  // {success, error}

// As the CLI's row says: npm's global install of its package (claude, codex, opencode), or the
// Cursor CLI's install script, downloaded here (a failed download is a failed install) and run
// with bash. A name without a row installs nothing.
// Programs are found on `search_path` and run through `login_shell` as the user's terminal
// would run them: with what the shell's start-up files set (npm's prefix and registry, say).
InstallResult install_cli_with(const std::string& name, const ProviderConfig& config,
                               const std::string& search_path, const std::string& login_shell);
InstallResult install_cli(const std::string& name);

// Runs the Cursor CLI's "login" (found on `search_path`) and reads the Cursor login back.
Result<CursorLoginStatus> cursor_cli_login_with(const ProviderConfig& config, const std::string& search_path);
Result<CursorLoginStatus> cursor_cli_login();

OpencodeLoginStatus run_opencode_auth();

}  // namespace velquist::providers

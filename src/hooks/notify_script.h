#pragma once
// The agent notify helper: a small bash script the agents' hooks run, which forwards one JSON
// line per hook call to ~/.velquist/notify.sock when that socket exists.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace velquist::hooks {

std::string notify_script_text(const std::filesystem::path& socket_path);

// Writes ~/.velquist/bin/notify (replacing it) and answers its path.
Result<std::filesystem::path> write_notify_script();

}  // namespace velquist::hooks

#pragma once
// Guessing a project's dev-server command and port from its own configuration: package.json
// scripts, bin/dev, the Procfile's web process, or a compose file. Starts nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace velquist::processes {

struct DetectedDevCommand {
  std::string command;
  std::optional<std::uint16_t> port;
  std::string detected_from;  // "package.json:<script>", "bin/dev", "Procfile:web", "docker-compose.yml"
};

// {command, port, detectedFrom}
Json to_json(const DetectedDevCommand& detected);

// The first of package.json, bin/dev, Procfile and compose file that yields a command; nothing
// for a folder without one (or one that does not exist).
std::optional<DetectedDevCommand> detect_dev_server(const std::string& folder);

// "pnpm", "yarn", "bun" or "npm run", by the first lock file present.
std::string detect_package_manager(const std::filesystem::path& folder);

// A port named by "--port N"/"-p N", else by "PORT=N", in the script text.
std::optional<std::uint16_t> parse_script_port(std::string_view script);

// The given port, else the default of the framework the script runs.
std::uint16_t default_port_for_script(std::optional<std::uint16_t> port, std::string_view script);

}  // namespace velquist::processes

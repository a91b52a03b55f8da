#pragma once
// Which of the four agent CLIs are installed, where, and which version each reports.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velquist::providers {

struct CliInfo {
  std::string name;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
};

Json to_json(const CliInfo& info);  // {name, available, version, path}

// Looks the CLIs up on `search_path` and asks each found one for "--version", all four probes
// at once, each ended (with its process group) after `probe_limit`. A probe that fails or runs
// out of time leaves `version` null. One entry per CLI, in the table's order: claude, codex,
// cursor, opencode.
std::vector<CliInfo> detect_clis_on(const std::string& search_path, std::chrono::milliseconds probe_limit);

// The command: the login shell's PATH and the configured probe limit.
std::vector<CliInfo> detect_clis();

}  // namespace velquist::providers

/*
 * Collects sign-ins that command-line tools have left on disk and turns them into JSON. For the
 * full report the home directory is looked up once and handed to each reader, so all parts
 * describe the same home. A folder picked by the user takes another path: three known files are
 * tried in order and the first that shows a sign-in decides the answer. The AWS profiles come from
 * a small line parser here, while the other formats are parsed by functions declared elsewhere.
 */
#include "providers/login_sets.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace velquist::providers {

namespace fs = std::filesystem;

namespace {

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that is absent and one that cannot be read give the same empty answer, so the caller
// simply goes on to its next candidate.
std::optional<std::string> read_existing(const fs::path& path) {
  if (!has_metadata(path)) return std::nullopt;
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Json to_json(const AwsProfile& profile) {
  Json out = Json::object();
  out["name"] = profile.name;
  out["region"] = nullable(profile.region);
  return out;
}

Json to_json(const AwsProfiles& profiles) {
  Json list = Json::array();
  for (const auto& profile : profiles.profiles) list.push_back(to_json(profile));
  Json out = Json::object();
  out["profiles"] = std::move(list);
  return out;
}

Json to_json(const AllLogins& logins) {
  Json out = Json::object();
  out["claude"] = to_json(logins.claude);
  out["codex"] = to_json(logins.codex);
  out["cursor"] = to_json(logins.cursor);
  out["opencode"] = to_json(logins.opencode);
  out["aws"] = to_json(logins.aws);
  return out;
}

Json to_json(const ConfigDirLogin& login) {
  Json out = Json::object();
  out["detected"] = login.detected;
  out["provider"] = login.provider;
  out["email"] = nullable(login.email);
  out["orgName"] = nullable(login.org_name);
  out["configDir"] = login.config_dir;
  out["error"] = nullable(login.error);
  return out;
}

std::vector<AwsProfile> parse_aws_config(std::string_view text) {
  std::vector<AwsProfile> profiles;
  std::optional<AwsProfile> current;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view raw = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const std::string_view line = platform::trim(raw);
    // The size test must come first: blank lines reach this point, and front() or back() on an
    // empty view is undefined.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      if (current) profiles.push_back(std::move(*current));
      // Moving out of an optional leaves it engaged. Without the reset, a section of another kind
      // would collect region lines and be pushed as a profile of its own.
      current.reset();
      const std::string_view inner = line.substr(1, line.size() - 2);
      if (inner == "default") {
        current = AwsProfile{"default", std::nullopt};
      } else if (inner.starts_with("profile ")) {
        // "profile " is 8 characters long, so "[profile dev]" gives "dev".
        current = AwsProfile{std::string(inner.substr(8)), std::nullopt};
      }
      continue;
    }
    const auto eq = line.find('=');
    // For "region = eu-west-1" the first "=" is at 7, the trimmed key is "region" and the value
    // "eu-west-1". Settings outside a recognised section are ignored because `current` is empty
    // there.
    if (current && eq != std::string_view::npos && platform::trim(line.substr(0, eq)) == "region") {
      current->region = std::string(platform::trim(line.substr(eq + 1)));
    }
  }
  // A profile is otherwise pushed by the header that follows it, and the last one has none.
  if (current) profiles.push_back(std::move(*current));
  return profiles;
}

AwsProfiles read_aws_profiles(const std::optional<fs::path>& home) {
  if (!home) return {};
  auto text = platform::read_file(*home / ".aws" / "config");
  // Invalid UTF-8 anywhere drops the whole list, not just the affected profile.
  if (!text || !platform::is_valid_utf8(*text)) return {};
  return {parse_aws_config(*text)};
}

AwsProfiles detect_aws_profiles() {
  return read_aws_profiles(platform::home_dir());
}

AllLogins detect_all_logins() {
  const auto home = platform::home_dir();
  AllLogins all;
  all.claude = read_claude_login(home);
  all.codex = read_codex_login(home);
  all.cursor = read_cursor_login(home);
  all.opencode = read_opencode_login(home);
  all.aws = read_aws_profiles(home);
  return all;
}

ConfigDirLogin detect_login_from_config_dir(const std::string& path) {
  const fs::path folder(path);
  ConfigDirLogin found;
  // Set before the search so that the answer carries the folder on each return path, including the
  // failure.
  found.config_dir = path;
  if (auto text = read_existing(folder / ".claude.json")) {
    if (auto file = parse_claude_json(*text); file && file->signed_in) {
      found.detected = true;
      found.provider = "anthropic";
      found.email = file->email;
      found.org_name = file->org_name;
      return found;
    }
  }
  if (auto text = read_existing(folder / "auth.json")) {
    if (auto file = parse_codex_auth_json(*text); file && file->signed_in) {
      found.detected = true;
      found.provider = "openai";
      found.email = codex_status_of(*file).email;
      return found;
    }
  }
  if (auto text = read_existing(folder / "cli-config.json")) {
    if (auto file = parse_cursor_cli_config(*text)) {
      if (auto decision = cursor_decision(*file); decision.detected) {
        found.detected = true;
        found.provider = "cursor";
        found.email = decision.email;
        return found;
      }
    }
  }
  found.error = "No CLI auth found in this directory";
  return found;
}

}  // namespace velquist::providers

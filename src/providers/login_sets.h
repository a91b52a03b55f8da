#pragma once
// Logins beyond the CLIs' default places: the AWS CLI's profiles, all logins at once, and a
// login in a configuration folder the user picks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "providers/login_files.h"

namespace velquist::providers {

struct AwsProfile {
  std::string name;
  std::optional<std::string> region;
};
struct AwsProfiles {
  std::vector<AwsProfile> profiles;
};
struct AllLogins {
  ClaudeLoginStatus claude;
  CodexLoginStatus codex;
  CursorLoginStatus cursor;
  OpencodeLoginStatus opencode;
  AwsProfiles aws;
};
struct ConfigDirLogin {
  bool detected = false;
  std::string provider;  // "anthropic", "openai", "cursor"; empty when nothing was found
  std::optional<std::string> email;
  std::optional<std::string> org_name;
  std::string config_dir;
  std::optional<std::string> error;
};

Json to_json(const AwsProfile& profile);    // {name, region}
Json to_json(const AwsProfiles& profiles);  // {profiles}
Json to_json(const AllLogins& logins);      // {claude, codex, cursor, opencode, aws}
Json to_json(const ConfigDirLogin& login);  // {detected, provider, email, orgName, configDir, error}

// The AWS CLI's configuration text: "default" and "profile <name>" sections with their last
// "region" setting, in file order.
std::vector<AwsProfile> parse_aws_config(std::string_view text);
AwsProfiles read_aws_profiles(const std::optional<std::filesystem::path>& home);

AwsProfiles detect_aws_profiles();
AllLogins detect_all_logins();
ConfigDirLogin detect_login_from_config_dir(const std::string& path);

}  // namespace velquist::providers

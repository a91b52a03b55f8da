#pragma once
// The user's folders and the application's own (XDG, with their defaults).
#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace velquist::platform {

inline constexpr const char* kAppIdentifier = "com.velquist.app";

std::optional<std::filesystem::path> home_dir();  // $HOME, else the password database
std::filesystem::path config_home();              // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path data_home();                // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path app_config_dir();           // config_home()/com.velquist.app
std::filesystem::path app_data_dir();             // data_home()/com.velquist.app

// Creates the folder (and its parents) when missing; the last one gets mode 0700.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace velquist::platform

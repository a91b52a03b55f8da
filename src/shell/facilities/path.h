#pragma once
// "path": the user's and the app's base folders, and POSIX path string work (no file access).
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

namespace paths {
// Base folders by name ("home", "appConfig", "appData", "temp", ...) or by the page's numeric
// code for them.
Result<std::filesystem::path> resolve_directory(const Json& directory);
// POSIX rules, as a page's path module has them.
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string basename(std::string_view path, std::string_view ext = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
inline bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}
}  // namespace paths

class PathFacility : public SyncFacility {
 public:
  std::string_view id() const override { return "path"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;
};

}  // namespace velquist::shell

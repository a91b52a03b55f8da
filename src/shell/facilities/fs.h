#pragma once
// "fs": reads only, and only inside the app's own folders (configuration and data) and below.
// Every path is resolved first (symbolic links followed, ".." folded) and refused when the
// resolved path lies outside, so neither ".." nor a link inside a folder can lead out.
#include <filesystem>
#include <vector>

#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

class FsFacility : public SyncFacility {
 public:
  // Empty roots: the app's configuration and data folders, looked up at each call.
  explicit FsFacility(std::vector<std::filesystem::path> roots = {}) : roots_(std::move(roots)) {}
  std::string_view id() const override { return "fs"; }

  // The resolved path when it lies inside one of the roots, else "forbidden path: <path>".
  Result<std::filesystem::path> resolve_in_scope(const std::string& path) const;

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace velquist::shell

#pragma once
// The updater: a release manifest ("latest.json": {version, notes, pub_date, platforms:
// {"linux-x86_64": {url, signature}}}) at the build's endpoint, and packages signed with the
// build's minisign key. The package is the new executable itself; `signature` is the Base64 of
// its .minisig file. Nothing is replaced unless the package verifies against the key, and the
// replacement is atomic (the old file or the new one, never a mix).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/config.h"
#include "shell/facilities/minisign.h"
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

struct UpdaterOptions {
  std::string current_version = VELQUIST_VERSION;
  std::filesystem::path target;  // empty: the running executable
  std::string platform_key;      // empty: "linux-<machine>"
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails when a key is given but is not a minisign public key. An empty endpoint builds an
  // updater that is off: check finds nothing.
  static Result<std::shared_ptr<Updater>> create(const app::UpdaterSettings& settings,
                                                 UpdaterOptions options = {});

  bool enabled() const { return !endpoint_.empty(); }

  // The newer release, or nullopt when there is none (or updates are off).
  Result<std::optional<UpdateInfo>> check();
  // Fetches the package of the last check's release.
  Status download();
  // Verifies the downloaded package and replaces the target with it.
  Status install();

 private:
  Updater(std::string endpoint, std::optional<minisign::PublicKey> key, UpdaterOptions options)
      : endpoint_(std::move(endpoint)), key_(std::move(key)), options_(std::move(options)) {}
  Result<std::filesystem::path> target() const;

  std::string endpoint_;
  std::optional<minisign::PublicKey> key_;
  UpdaterOptions options_;
  std::mutex mutex_;  // guards pending_ and package_; held through download and install
  std::optional<UpdateInfo> pending_;
  std::optional<std::string> package_;
};

// Semantic versions ("1.2.3", "v1.2.3-beta.1+build"): <0, 0, >0; fails when either is not one.
Result<int> compare_versions(std::string_view a, std::string_view b);

// https, or http to 127.0.0.1/localhost only.
bool allowed_update_url(std::string_view url);

class UpdaterFacility : public SyncFacility {
 public:
  explicit UpdaterFacility(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {}
  std::string_view id() const override { return "updater"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::shared_ptr<Updater> updater_;
};

}  // namespace velquist::shell

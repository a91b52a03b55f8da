#pragma once
// The key-value store: JSON object files in the app's data folder ("settings.json" holds the
// front end's settings under the key "settings"). A file is read on first use and kept in memory;
// changes stay in memory until "save", which replaces the file atomically (mode 0600).
//
// "plugin:store|<op>", every op with {path}: a plain file name ending in ".json" (no "/", no
// "\\", no ".."), resolved inside the app's data folder; anything else is refused.
//   load {path, defaults?}  -> null      opens the file (absent: empty, or `defaults`)
//   get_store {path}        -> path or null (whether it is open)
//   get {path, key}         -> value or null        set {path, key, value} -> null
//   has {path, key}         -> bool                 delete {path, key}     -> bool (removed)
//   clear {path}            -> null (empties)       reset {path}           -> null (back to `defaults`)
//   keys / values / entries ([key, value] pairs) / length {path}
//   reload {path}           -> null (re-reads the file, dropping unsaved changes)
//   save {path}             -> null
//   set_aside {path}        -> the new path: renames a damaged file (not a JSON object) to
//                              "<path>.damaged-<UTC time>", never over another file
// A file that is not a JSON object is an error, never an empty store, so a later save cannot
// write over it; set_aside is the one way past it.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/bridge.h"

namespace velquist::shell {

// The file of a store name, or why the name is refused.
[[nodiscard]] Result<std::filesystem::path> store_file_path(std::string_view name);

class StoreFacility : public Facility {
 public:
  std::string_view id() const override { return "store"; }
  void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) override;

 private:
  struct Store {
    Json data = Json::object();
    Json defaults = Json::object();
  };

  Result<Json> run(std::string_view op, const Json& args);
  Result<Store*> open(const std::string& name, const std::filesystem::path& file);

  std::mutex mutex_;  // guards stores_; held for a whole operation, file I/O included
  std::map<std::string, Store, std::less<>> stores_;
};

}  // namespace velquist::shell

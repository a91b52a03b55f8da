/*
 * Keeps named JSON objects in memory and reads or writes their files on request. call() guards
 * run(), which checks the name, takes the lock and carries out the operation. Loading, reloading
 * and setting aside deal with the file and the map directly; the other operations, apart from
 * get_store, go through open(), which reads the file on first use. Edits touch only the copy in
 * memory until a save.
 */
#include "shell/facilities/store.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace velquist::shell {

namespace fs = std::filesystem;

Result<fs::path> store_file_path(std::string_view name) {
  const bool plain = !name.empty() && name.find('/') == std::string_view::npos &&
                     name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
                     name.find("..") == std::string_view::npos;
  // The size test refuses a bare ".json", which is exactly five characters long.
  if (!plain || !name.ends_with(".json") || name.size() == 5) {
    return fail("store path not allowed: a plain .json file name in the app's data folder");
  }
  return platform::app_data_dir() / std::string(name);
}

namespace {

Result<Json> read_store_file(const fs::path& file, const Json& defaults) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // Only a file that is really absent may give the defaults. Another error, such as a denied
    // folder, is reported, since treating it as an empty store would let a later save replace real
    // data.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return failf("failed to read store {}: {}", file.filename().string(), ec.message());
    }
    return defaults;
  }
  VQ_TRY(std::string text, platform::read_file(file));
  // The parser's message quotes file content; keep it out of the answer.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return failf("store {} is not a JSON object", file.filename().string());
  }
  return parsed;
}

// Moves a damaged store file to "<name>.damaged-<UTC time>" (then "-2", "-3", ...) so the app can
// start from defaults. The rename never replaces an existing file, and a file that is missing or
// reads as a JSON object stays where it is. Answers the new path.
Result<Json> set_aside(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return failf("store {} does not exist", file.filename().string());
  // A successful read means the store is good, so the move is refused.
  if (read_store_file(file, Json::object()))
    return failf("store {} is not damaged", file.filename().string());
  VQ_TRY(auto moved, platform::move_damaged_aside(file, fmt::format("store {}", file.filename().string())));
  return moved.string();
}

Result<std::string> key_arg(const Json& args) {
  if (!args.contains("key")) return fail("store operation missing required key key");
  if (!args["key"].is_string()) return fail("store key must be a string");
  return args["key"].get<std::string>();
}

}  // namespace

// The reply is sent once, after the try block, so an exception thrown by the reply itself is not
// caught here and answered a second time. The lock taken in run() is already released by then.
void StoreFacility::call(std::string_view op, const Json& args, const Caller&, Reply reply) {
  Result<Json> answer = fail("store operation failed");
  try {
    answer = args.is_object() ? run(op, args) : fail("store arguments must be an object");
  } catch (const std::exception& e) {
    answer = failf("store operation {} failed: {}", op, e.what());
  }
  reply(std::move(answer));
}

// Call with mutex_ held. The pointer stays good while other stores are added, because map entries
// do not move, but not once this entry is erased. A failed read adds nothing, so the next
// operation tries the file again.
Result<StoreFacility::Store*> StoreFacility::open(const std::string& name, const fs::path& file) {
  auto it = stores_.find(name);
  if (it != stores_.end()) return &it->second;
  VQ_TRY(Json data, read_store_file(file, Json::object()));
  return &stores_.emplace(name, Store{std::move(data), Json::object()}).first->second;
}

Result<Json> StoreFacility::run(std::string_view op, const Json& args) {
  if (!args.contains("path") || !args["path"].is_string())
    return fail("store operation needs a path (a string)");
  const std::string name = args["path"].get<std::string>();
  VQ_TRY(fs::path file, store_file_path(name));

  std::lock_guard lock(mutex_);
  if (op == "load") {
    // Defaults that are not an object are replaced by an empty one. They may become the store's
    // data, and the operations below rely on that being an object.
    Json defaults =
        args.contains("defaults") && args["defaults"].is_object() ? args["defaults"] : Json::object();
    // Loading a store that is already open changes only its defaults; its data, unsaved changes
    // included, stays as it is.
    if (auto it = stores_.find(name); it != stores_.end()) {
      it->second.defaults = std::move(defaults);
      return nullptr;
    }
    // The defaults stand in for an absent file as a whole; they are not merged into a file that
    // exists.
    VQ_TRY(Json data, read_store_file(file, defaults));
    stores_.insert_or_assign(name, Store{std::move(data), std::move(defaults)});
    return nullptr;
  }
  if (op == "set_aside") {
    VQ_TRY(Json moved, set_aside(file));
    // Forgets the copy in memory only after the rename has worked, so the next use starts from the
    // now absent file.
    stores_.erase(name);
    return moved;
  }
  // Handled before open(), so that asking whether a store is open does not open it.
  if (op == "get_store") return stores_.contains(name) ? Json(name) : Json(nullptr);
  if (op == "reload") {
    // The defaults outlive a reload, and the old entry is replaced only when the read succeeds.
    Json defaults = stores_.contains(name) ? stores_[name].defaults : Json::object();
    VQ_TRY(Json data, read_store_file(file, defaults));
    stores_.insert_or_assign(name, Store{std::move(data), std::move(defaults)});
    return nullptr;
  }

  VQ_TRY(Store * store, open(name, file));
  Json& data = store->data;
  if (op == "get") {
    VQ_TRY(auto key, key_arg(args));
    auto it = data.find(key);
    return it == data.end() ? Json(nullptr) : *it;
  }
  if (op == "set") {
    VQ_TRY(auto key, key_arg(args));
    // An explicit null is a valid value. "get" then answers null just as for an absent key, and
    // "has" tells the two apart.
    if (!args.contains("value")) return fail("store operation missing required key value");
    data[key] = args["value"];
    return nullptr;
  }
  if (op == "has") {
    VQ_TRY(auto key, key_arg(args));
    return data.contains(key);
  }
  if (op == "delete") {
    VQ_TRY(auto key, key_arg(args));
    return data.erase(key) > 0;
  }
  if (op == "clear") {
    data = Json::object();
    return nullptr;
  }
  if (op == "reset") {
    // Copied, not moved, so that a later reset finds the defaults intact.
    data = store->defaults;
    return nullptr;
  }
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (const auto& [key, value] : data.items()) {
      if (op == "keys")
        out.push_back(key);
      else if (op == "values")
        out.push_back(value);
      else
        out.push_back(Json::array({key, value}));
    }
    return out;
  }
  if (op == "length") return data.size();
  if (op == "save") {
    // The data folder may not exist before the first save.
    VQ_CHECK(platform::ensure_private_dir(file.parent_path()));
    if (auto written = platform::write_file_atomic(file, data.dump(2) + "\n", 0600); !written) {
      return failf("failed to save store {}: {}", name, written.error());
    }
    return nullptr;
  }
  return failf("store operation not supported: {}", op);
}

}  // namespace velquist::shell

/*
 * Answers the page's dialog operations along one of two routes chosen by the host. "browse" is
 * served here, in serve mode only, by listing one folder from disk and replying at once. The
 * native operations are checked by name and then handed to the host's dialog provider together
 * with the reply callback, so their answer comes from there. Without a provider they are refused.
 */
#include "shell/facilities/dialog.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/utf8.h"
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

namespace fs = std::filesystem;

// The start folder is the given path, else the home folder, else "/"; an empty path counts as not
// given. A relative path is refused, so the listing does not depend on the process's working
// directory.
Result<Json> DialogFacility::browse(const Json& args) {
  VQ_TRY(auto given, optional_string_arg(args, "path"));
  VQ_TRY(bool directories_only, bool_arg(args, "directories_only", false));
  // The camelCase spelling is read second with the first result as its default, so it wins when
  // both are sent.
  if (args.is_object() && args.contains("directoriesOnly")) {
    VQ_TRY(directories_only, bool_arg(args, "directoriesOnly", directories_only));
  }
  auto home = platform::home_dir();
  fs::path folder = given && !given->empty() ? fs::path(*given) : home.value_or("/");
  if (!folder.is_absolute()) return failf("not an absolute path: {}", folder.string());
  std::error_code ec;
  folder = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return failf("not a folder: {}", given.value_or(folder.string()));

  struct Entry {
    std::string name;
    bool is_directory;
  };
  std::vector<Entry> found;
  // A failed open or step sets ec and ends the loop, so the check after it tells an unreadable
  // folder from an empty one.
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code: a dangling link counts as not a folder and does not end
    // the listing.
    std::error_code entry_ec;
    const bool is_dir = it->is_directory(entry_ec);  // follows links: a link to a folder is a folder
    if (directories_only && !is_dir) continue;
    found.push_back({it->path().filename().string(), is_dir});
  }
  if (ec) return failf("cannot read folder {}: {}", folder.string(), ec.message());
  // Names compare byte by byte within each group, so "Zoo" comes before "apple".
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return a.name < b.name;
  });
  Json entries = Json::array();
  for (const auto& entry : found) {
    entries.push_back(Json{{"name", platform::utf8_lossy(entry.name)},
                           {"path", platform::utf8_lossy((folder / entry.name).string())},
                           {"isDirectory", entry.is_directory}});
  }
  // The root has no parent to climb to, so null tells the page to stop there.
  Json parent = folder == folder.root_path() ? Json(nullptr) : Json(folder.parent_path().string());
  return Json{{"path", platform::utf8_lossy(folder.string())},
              {"parent", parent},
              {"home", home ? Json(home->string()) : Json(nullptr)},
              {"entries", std::move(entries)}};
}

void DialogFacility::call(std::string_view op, const Json& args, const Caller&, Reply reply) {
  if (op == "browse") {
    if (!host_->serve_mode) {
      reply(fail("the folder browser is only for serve mode; use the native dialog"));
      return;
    }
    try {
      reply(browse(args));
    } catch (const std::exception& error) {
      reply(failf("plugin:dialog|browse failed: {}", error.what()));
    }
    return;
  }
  DialogProvider* dialogs = host_->dialogs;
  // The name is checked before the provider, so an unknown operation is reported as not found even
  // without a window.
  if (op != "open" && op != "save" && op != "message" && op != "ask" && op != "confirm") {
    reply(failf("Command plugin:dialog|{} not found", op));
    return;
  }
  if (!dialogs) {
    reply(fail("native dialogs are not available without a window"));
    return;
  }
  // Options may sit under "options" or be the arguments themselves.
  const Json options =
      args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : args;
  if (op == "open") {
    dialogs->open(options, reply);
  } else if (op == "save") {
    dialogs->save(options, reply);
  } else {
    dialogs->message(op, options, reply);
  }
}

}  // namespace velquist::shell

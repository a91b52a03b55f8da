/*
 * Turns a base folder's name or number into a real path and does text-only work on POSIX paths.
 * PathFacility::invoke() checks the JSON arguments and passes them to the functions in the paths
 * namespace. Base folders come from the environment or the platform layer, while normalize() is
 * the common core for joining. Nothing is kept between calls, and the folders named here are
 * neither created nor checked for existence.
 */
#include "shell/facilities/path.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace velquist::shell {

namespace paths {

namespace {

// Takes the variable only when it holds an absolute path; an unset, empty or relative value gives
// the fallback.
std::filesystem::path env_or(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return value;
  return fallback;
}

Result<std::filesystem::path> home() {
  auto dir = platform::home_dir();
  if (!dir) return fail("Cannot determine home directory");
  return *dir;
}

std::filesystem::path cache_home() {
  auto dir = platform::home_dir();
  // Without a home folder the cache falls back to /tmp, so this cannot fail the way home() does.
  return env_or("XDG_CACHE_HOME", dir ? *dir / ".cache" : std::filesystem::path("/tmp"));
}

// The page's numeric codes for base folders, for callers that send the code.
std::string_view name_for_code(std::int64_t code) {
  // An unlisted code gives an empty name, which matches no folder in resolve_directory() and so
  // ends in its error.
  switch (code) {
    case 2:
      return "cache";
    case 3:
      return "config";
    case 4:
      return "data";
    case 5:
      return "localData";
    case 12:
      return "temp";
    case 13:
      return "appConfig";
    case 14:
      return "appData";
    case 15:
      return "appLocalData";
    case 16:
      return "appCache";
    case 17:
      return "appLog";
    case 21:
      return "home";
    case 22:
      return "runtime";
    default:
      return "";
  }
}

}  // namespace

// Strings and integer codes both become a name first, so there is one table of folders. Any other
// JSON type leaves the name empty and reaches the error at the end.
Result<std::filesystem::path> resolve_directory(const Json& directory) {
  std::string name;
  if (directory.is_string()) {
    name = directory.get<std::string>();
  } else if (directory.is_number_integer()) {
    name = name_for_code(directory.get<std::int64_t>());
  }
  if (name == "home") return home();
  if (name == "config") return platform::config_home();
  if (name == "data" || name == "localData") return platform::data_home();
  if (name == "cache") return cache_home();
  if (name == "temp") return env_or("TMPDIR", "/tmp");
  if (name == "appConfig") return platform::app_config_dir();
  if (name == "appData" || name == "appLocalData") return platform::app_data_dir();
  if (name == "appCache") return cache_home() / platform::kAppIdentifier;
  if (name == "appLog") return platform::app_data_dir() / "logs";
  if (name == "runtime") {
    // There is no fallback for the runtime folder: an unset or relative value is an error.
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && *value == '/') return std::filesystem::path(value);
    return fail("the runtime folder is not set");
  }
  // The argument is printed as it was sent, so a bad code shows as its number and a bad name in
  // quotes.
  return failf("unknown base directory: {}", directory.dump());
}

// Splits at slashes, then rebuilds from the parts that remain. "/a/./b/../c/" collects a and b,
// drops b at "..", adds c and gives "/a/c/". The parts are views into the argument, so it must
// stay alive until the result is built. Symbolic links are not considered, since only the text is
// examined.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." removes the part before it, unless that is itself a kept "..". With nothing to
      // remove, a relative path keeps it ("../../a" is unchanged) and an absolute one drops it
      // ("/../a" gives "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Everything cancelled out: "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

// A later part that starts with a slash does not start over from the root: "/a" and "/b" become
// "/a//b" and then "/a/b". Empty parts are skipped, and a list with nothing else in it gives ".".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

namespace {
// The path without its trailing slashes ("/" stays "/").
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is removed only when something is left before it: with ext ".json", "a.json"
  // gives "a" but ".json" stays whole.
  if (!ext.empty() && name != ext && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Strips again because several slashes may stand before the last part: "a//b" is cut to "a/" and
  // then to "a". An empty rest means the parent is the root, as for "/a".
  std::string_view dir = strip_trailing(path.substr(0, slash));
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string extname(std::string_view path) {
  // Working on the last part alone keeps a dot in a folder name from counting: "/x.d/file" has no
  // extension. A leading dot does not count either, so ".profile" has none, while "a.tar.gz" gives
  // ".gz".
  std::string name = basename(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  // A name made of dots only ("..") has no extension.
  if (name.find_first_not_of('.') == std::string::npos) return "";
  return name.substr(dot);
}

}  // namespace paths

Result<Json> PathFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op == "resolve_directory") {
    // A missing argument becomes JSON null, which resolve_directory() answers with its unknown
    // folder error.
    const Json directory = args.is_object() && args.contains("directory") ? args["directory"] : Json();
    VQ_TRY(auto dir, paths::resolve_directory(directory));
    VQ_TRY(auto extra, optional_string_arg(args, "path"));
    std::string out = dir.string();
    if (extra && !extra->empty()) out = paths::join({out, *extra});
    return out;
  }
  if (op == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return fail("invalid args `paths`: expected a list of strings");
    }
    std::vector<std::string> parts;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return fail("invalid args `paths`: expected a list of strings");
      parts.push_back(part.get<std::string>());
    }
    return paths::join(parts);
  }
  // The remaining operations share this argument, so it is read before the name is looked at; an
  // unknown operation without a path therefore gets the missing value error.
  VQ_TRY(auto path, string_arg(args, "path"));
  if (op == "normalize") return paths::normalize(path);
  if (op == "basename") {
    VQ_TRY(auto ext, optional_string_arg(args, "ext"));
    return paths::basename(path, ext.value_or(""));
  }
  if (op == "dirname") return paths::dirname(path);
  if (op == "extname") return paths::extname(path);
  if (op == "is_absolute") return paths::is_absolute(path);
  return unknown_op(op);
}

}  // namespace velquist::shell

/*
 * Guesses the command that starts a project's development server, and its port, from files in the
 * project folder. detect_dev_server tries the sources in a fixed order and the first that yields a
 * result wins; a source that is absent or unusable yields nothing, so the next one is tried. For
 * package.json the script text gives the port, either written out or guessed from the tool it
 * names, and the lock files give the runner. Files are only looked at here; no command is started.
 */
#include "processes/detection.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/text_case.h"
#include "platform/utf8.h"
#include "processes/text_patterns.h"

namespace velquist::processes {

namespace {

namespace fs = std::filesystem;

// The error_code overload reports failure without throwing; a path that cannot be examined counts
// as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The file's text when it is a readable regular file holding valid UTF-8.
std::optional<std::string> read_utf8(const fs::path& path) {
  std::error_code ec;
  // Also keeps a directory or a named pipe of that name from being opened; opening a pipe could
  // block.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string out = std::move(text).str();
  if (!platform::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<DetectedDevCommand> from_package_json(const fs::path& folder) {
  auto text = read_utf8(folder / "package.json");
  if (!text) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, which the next line
  // tests.
  Json manifest = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
  auto scripts = manifest.find("scripts");
  if (scripts == manifest.end() || !scripts->is_object()) return std::nullopt;
  // dev is preferred to start, and start to serve, whatever their order in the file. With a
  // yarn.lock present, a dev script "vite --port 4000" gives the command "yarn dev", port 4000 and
  // the source "package.json:dev".
  for (const char* key : {"dev", "start", "serve"}) {
    auto script = scripts->find(key);
    if (script == scripts->end()) continue;
    // The first key present decides; a non-text value ends the look at package.json.
    if (!script->is_string()) return std::nullopt;
    const std::string& body = script->get_ref<const std::string&>();
    return DetectedDevCommand{detect_package_manager(folder) + " " + key,
                              default_port_for_script(parse_script_port(body), body),
                              std::string("package.json:") + key};
  }
  return std::nullopt;
}

std::optional<DetectedDevCommand> from_procfile(const fs::path& folder) {
  auto text = read_utf8(folder / "Procfile");
  if (!text) return std::nullopt;
  const std::string_view all(*text);
  // The first line that starts with "web:" decides, and the last line counts even without a line
  // end. "web: rails s" gives the command "rails s"; the port is set to 3000 and is not read from
  // the line.
  for (std::size_t start = 0; start < all.size();) {
    const auto nl = all.find('\n', start);
    std::string_view line =
        all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("web:")) {
      return DetectedDevCommand{std::string(platform::trim(line.substr(4))), 3000, "Procfile:web"};
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

// An unknown port is written as null, so the three keys are always present.
Json to_json(const DetectedDevCommand& detected) {
  return Json{{"command", detected.command},
              {"port", detected.port ? Json(*detected.port) : Json(nullptr)},
              {"detectedFrom", detected.detected_from}};
}

// The table order decides when several lock files exist: pnpm, then yarn, then bun. The result is
// a prefix to which the caller adds a space and the script name, hence "npm run" with its verb.
std::string detect_package_manager(const fs::path& folder) {
  static constexpr std::array<std::pair<const char*, const char*>, 4> kLocks = {
      {{"pnpm-lock.yaml", "pnpm"}, {"yarn.lock", "yarn"}, {"bun.lockb", "bun"}, {"bun.lock", "bun"}}};
  for (const auto& [lock, runner] : kLocks) {
    if (entry_exists(folder / lock)) return runner;
  }
  return "npm run";
}

std::optional<std::uint16_t> parse_script_port(std::string_view script) {
  // The option is tried before the variable, so "PORT=4000 next dev -p 5000" gives 5000.
  static const ConstPattern option("(?:--port|-p)" VQ_RE_SPACE "+(" VQ_RE_DIGIT "+)");
  static const ConstPattern variable("PORT=(" VQ_RE_DIGIT "+)");
  // Once the option pattern matched, its number decides, fitting or not.
  if (auto digits = first_group(script, *option)) return parse_u16(*digits);
  if (auto digits = first_group(script, *variable)) return parse_u16(*digits);
  return std::nullopt;
}

// A port found in the script is used as it is. Otherwise tool names are searched for anywhere in
// the lower-cased script, and the first test that matches decides: "webpack serve" gives 8080,
// "next build && webpack" gives 3000, and "node server.js" matches none and falls to the final
// 3000.
std::uint16_t default_port_for_script(std::optional<std::uint16_t> port, std::string_view script) {
  if (port) return *port;
  const std::string lower = platform::lower_case(script);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("vite")) return 5173;
  if (has("nuxt") && has("dev")) return 5173;
  if (has("next") || has("react-scripts") || has("craco")) return 3000;
  if (has("webpack")) return 8080;
  return 3000;
}

std::optional<DetectedDevCommand> detect_dev_server(const std::string& folder_text) {
  const fs::path folder(folder_text);
  if (auto found = from_package_json(folder)) return found;
  if (entry_exists(folder / "bin" / "dev")) return DetectedDevCommand{"bin/dev", 3000, "bin/dev"};
  if (auto found = from_procfile(folder)) return found;
  // Compose files come last, and the port stays empty because their content is not read.
  if (entry_exists(folder / "docker-compose.yml") || entry_exists(folder / "docker-compose.yaml")) {
    return DetectedDevCommand{"docker compose up", std::nullopt, "docker-compose.yml"};
  }
  return std::nullopt;
}

}  // namespace velquist::processes

/*
 * Decides which addresses and local paths may be handed to the desktop, and starts a launcher for
 * the accepted ones. A URL has to pass the scheme check, a path has to be absolute and exist, and
 * both then take the same route through open_with_default_app(). Success is answered with null; a
 * refusal or a launcher failure becomes an error for the caller.
 */
#include "shell/facilities/opener.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace velquist::shell {

namespace fs = std::filesystem;

bool OpenerFacility::allowed_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // Letters only: a scheme with a digit, "+", "-" or a space in it is refused here, before any
  // name is compared.
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalpha(c); }))
    return false;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The length is spelled out because the literal begins with a NUL, which would otherwise end it
  // at once and leave nothing to search for.
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  if (scheme == "http" || scheme == "https")
    return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
  return scheme == "mailto" || scheme == "tel";
}

Status open_with_default_app(const std::string& target) {
  // "--" keeps a target that starts with a dash from being read as an option.
  for (const auto& [program, args] :
       {std::pair<std::string, std::vector<std::string>>{"gio", {"open", "--", target}},
        std::pair<std::string, std::vector<std::string>>{"xdg-open", {target}}}) {
    platform::ProcessSpec launch;
    launch.program = program;
    launch.args = args;
    launch.timeout = std::chrono::seconds(20);
    auto output = platform::run_process(launch);
    if (!output) continue;  // not installed: try the next launcher
    if (output->success()) return ok();
    // A launcher that ran but failed ends the search, so xdg-open is not tried after a failing
    // gio. Its error text, or else its exit code, explains the failure.
    std::string why = output->err.empty() ? fmt::format("exit code {}", output->exit_code) : output->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return failf("failed to open {}: {}", target, why);
  }
  return fail("no program to open files with (gio or xdg-open) was found");
}

Result<Json> OpenerFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op == "open_url") {
    VQ_TRY(auto url, string_arg(args, "url"));
    if (!allowed_url(url)) return failf("Not allowed to open url {}", url);
    VQ_CHECK(open_with_default_app(url));
    return nullptr;
  }
  if (op == "open_path" || op == "reveal_item_in_dir") {
    std::string given;
    // Only the first entry of "paths" is used; without a usable one, "path" is required.
    if (op == "reveal_item_in_dir" && args.is_object() && args.contains("paths") &&
        args["paths"].is_array() && !args["paths"].empty() && args["paths"][0].is_string()) {
      given = args["paths"][0].get<std::string>();
    } else {
      VQ_TRY(given, string_arg(args, "path"));
    }
    fs::path path(given);
    std::error_code ec;
    // Passing an error code keeps exists() from throwing; a path that cannot be examined counts as
    // missing.
    if (!path.is_absolute() || !fs::exists(path, ec)) return failf("Not allowed to open path {}", given);
    // Revealing opens the containing folder; file managers that select the item are not assumed.
    const fs::path target = op == "open_path" ? path : path.parent_path();
    VQ_CHECK(open_with_default_app(target.string()));
    return nullptr;
  }
  return unknown_op(op);
}

}  // namespace velquist::shell

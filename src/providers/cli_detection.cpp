/*
 * Finds the agent CLIs on a search path and asks each one found for its version. The look-ups run
 * first, one after another, and fill in the path; the version probes then run in parallel and
 * their answers are collected by index. The result can be written as JSON, with null for whatever
 * is unknown.
 */
#include "providers/cli_detection.h"

#include <future>

#include "platform/child_env.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "providers/config.h"
#include "runtime/agent_cli.h"

namespace velquist::providers {

namespace {

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::optional<std::string> probe_version(const std::string& program, const platform::Environment& env,
                                         std::chrono::milliseconds limit) {
  auto ran = platform::run_process({
      .program = program,
      .args = {"--version"},
      .env = env,
      .timeout = limit,
  });
  // A probe that could not start and one that ended without success look the same to the caller:
  // there is no version.
  if (!ran || !ran->success()) return std::nullopt;
  return std::string(platform::trim(platform::utf8_lossy(ran->out)));
}

}  // namespace

Json to_json(const CliInfo& info) {
  Json out = Json::object();
  out["name"] = info.name;
  out["available"] = info.available;
  out["version"] = nullable(info.version);
  out["path"] = nullable(info.path);
  return out;
}

std::vector<CliInfo> detect_clis_on(const std::string& search_path, std::chrono::milliseconds probe_limit) {
  platform::Environment env = platform::current_environment();
  // The probed CLI gets the same PATH that is searched here, so a helper it starts by name is
  // looked up there too.
  env["PATH"] = search_path;

  // The look-up is done here rather than by running "which": the same answer without a process.
  std::vector<CliInfo> infos;
  for (const auto& row : runtime::agent_cli_rows()) {
    CliInfo info{std::string(row.name)};
    for (std::string_view program : row.programs) {
      // A row's program list may hold empty entries; they name nothing and are skipped.
      if (program.empty()) continue;
      if (auto found = platform::find_program(std::string(program), search_path)) {
        info.available = true;
        info.path = platform::utf8_lossy(found->string());
        // The first name that is found wins, so the order within the row matters.
        break;
      }
    }
    infos.push_back(std::move(info));
  }
  // The version probes run side by side, so the whole call waits at most one probe limit.
  std::vector<std::future<std::optional<std::string>>> versions(infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!infos[i].available) continue;
    // `env` is passed by reference, which holds because the futures are waited for before this
    // function returns. The path is copied into the task.
    versions[i] = std::async(std::launch::async, probe_version, *infos[i].path, std::cref(env), probe_limit);
  }
  for (std::size_t i = 0; i < infos.size(); ++i) {
    // A CLI that was not found has a future without a task, and `get` must not be called on that.
    if (versions[i].valid()) infos[i].version = versions[i].get();
  }
  return infos;
}

std::vector<CliInfo> detect_clis() {
  return detect_clis_on(platform::login_shell_path(), provider_config_from_env().probe_timeout);
}

}  // namespace velquist::providers

#include "hooks/session_hooks.h"

#include <fmt/format.h>

#include <system_error>

#include "hooks/hook_documents.h"
#include "hooks/notify_script.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace velquist::hooks {

namespace {

// The first eight characters (code points, never a cut inside one); the whole id when shorter.
std::string_view first_eight_chars(std::string_view id) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80 && chars++ == 8) return id.substr(0, i);
  }
  return id;
}

struct SessionFile {
  std::string_view pattern;     // file name, {} for the id's first characters
  std::string_view write_fail;  // message when the file cannot be written
  std::string_view serialize_fail;
  std::string_view log;
};

constexpr SessionFile kClaude{"claude-settings-{}.json", "Failed to write settings file: {}",
                              "Failed to serialize settings: {}", "[hooks] claude settings written to {}"};
constexpr SessionFile kCursor{"cursor-hooks-{}.json", "Failed to write cursor hooks file: {}",
                              "Failed to serialize cursor hooks: {}", "[hooks] cursor hooks written to {}"};

}  // namespace

Result<HookSetup> setup_session_hooks(HookStyle style, const std::filesystem::path&,
                                      std::string_view session_id, bool error_monitoring) {
  VQ_TRY(auto script, write_notify_script());
  if (style == HookStyle::None) return HookSetup{};
  if (style == HookStyle::EnvironmentOnly) {
    platform::log_line("[hooks] opencode: env-based hooks only (VELQUIST_SESSION_ID, VELQUIST_CLI)");
    return HookSetup{};
  }
  const bool claude = style == HookStyle::ClaudeSettings;
  const SessionFile& kind = claude ? kClaude : kCursor;

  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  // The id becomes part of a file name: it must stay one plain name inside the folder.
  const auto id = first_eight_chars(session_id);
  if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos)
    return fail(ErrorKind::invalid_argument, "Invalid session id: it names no plain file");
  const auto sessions = *home / ".velquist" / "sessions";
  std::error_code ec;
  std::filesystem::create_directories(sessions, ec);
  if (ec) return failf("Failed to create sessions dir: {}", ec.message());
  const auto file = sessions / fmt::format(fmt::runtime(kind.pattern), id);

  auto document = claude ? claude_settings_document(script, error_monitoring) : cursor_hooks_document(script);
  if (!document) return fail(fmt::format(fmt::runtime(kind.serialize_fail), document.error()));
  // Private to the user: the CLI runs as the same user, nobody else needs to read it.
  if (auto written = platform::write_file_atomic(file, *document, 0600); !written)
    return fail(fmt::format(fmt::runtime(kind.write_fail), written.error()));
  platform::log_line(fmt::format(fmt::runtime(kind.log), file.string()));

  HookSetup setup;
  setup.cleanup_files.push_back(file);
  setup.hooks_file = file.string();
  if (claude) setup.extra_args = {"--settings", file.string()};
  return setup;
}

}  // namespace velquist::hooks

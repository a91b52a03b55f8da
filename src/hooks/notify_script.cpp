#include "hooks/notify_script.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace velquist::hooks {

namespace {

// Inside bash's double quotes only these four are special; a plain path is written as it is.
std::string double_quoted_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string notify_script_text(const std::filesystem::path& socket_path) {
  std::string text;
  text += "#!/bin/bash\n";
  text += "# Velquist hook notification script\n";
  text += "# Usage: notify <event_type>\n";
  text += "# Env: VELQUIST_SESSION_ID, VELQUIST_CLI\n";
  text += "EVENT_TYPE=\"${1:-unknown}\"\n";
  // The default sits in quotes of its own: a bare "{}" would leave its "}" after every payload.
  text += "PAYLOAD=\"${2:-\"{}\"}\"\n";
  text += "SOCKET=\"" + double_quoted_body(socket_path.native()) + "\"\n";
  // Values become JSON strings: backslash, quote and control characters are escaped.
  text += "json_text() {\n";
  text += "    local s=\"$1\" c hex ch\n";
  text += "    s=\"${s//\\\\/\\\\\\\\}\"\n";
  text += "    s=\"${s//\\\"/\\\\\\\"}\"\n";
  text += "    for c in {1..31}; do\n";
  text += "        printf -v hex '%02x' \"$c\"\n";
  text += "        printf -v ch \"\\\\x$hex\"\n";
  text += "        s=\"${s//\"$ch\"/\\\\u00$hex}\"\n";
  text += "    done\n";
  text += "    printf '%s' \"$s\"\n";
  text += "}\n";
  text += "if [ -S \"$SOCKET\" ]; then\n";
  text += "    printf '{\"cli\":\"%s\",\"event_type\":\"%s\",\"session_id\":\"%s\",\"payload\":%s}\\n' \\\n";
  text += "        \"$(json_text \"$VELQUIST_CLI\")\" \"$(json_text \"$EVENT_TYPE\")\" \\\n";
  text += "        \"$(json_text \"$VELQUIST_SESSION_ID\")\" \"$PAYLOAD\" \\\n";
  text += "        | nc -U \"$SOCKET\" 2>/dev/null || true\n";
  text += "fi\n";
  return text;
}

Result<std::filesystem::path> write_notify_script() {
  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  auto velquist_dir = *home / ".velquist";
  auto bin_dir = velquist_dir / "bin";
  std::error_code ec;
  std::filesystem::create_directories(bin_dir, ec);
  if (ec) return failf("Failed to create {}: {}", bin_dir.string(), ec.message());
  auto script = bin_dir / "notify";
  const std::string text = notify_script_text(velquist_dir / "notify.sock");
  // The hooks run the helper by its path, so on this platform it must be executable. A helper
  // that is already as written is left alone: the atomic write syncs to disk, and this runs on
  // the window's thread at every start, where a busy disk would hold the page back.
  struct stat st {};
  bool intact = ::lstat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0700 &&
                static_cast<std::size_t>(st.st_size) == text.size();
  if (intact) {
    auto current = platform::read_file(script);
    intact = current && *current == text;
  }
  if (!intact) {
    auto written = platform::write_file_atomic(script, text, 0700);
    if (!written) return failf("Failed to write notify script: {}", written.error());
  }
  platform::log("[hooks] notify script written to {}", script.string());
  return script;
}

}  // namespace velquist::hooks

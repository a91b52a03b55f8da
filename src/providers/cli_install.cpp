/*
 * Installs agent CLIs and reports or starts their logins. An install goes by the CLI's table row:
 * either npm runs a global install, or a script is downloaded, checked, put in a temporary file
 * and run by bash. Both ways meet in one runner that starts the program through the login shell
 * under a time limit. Install failures come back as a result with a message and not as an
 * exception.
 */
#include "providers/cli_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/child_env.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "runtime/agent_cli.h"

namespace velquist::providers {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxInstallScript = 4 * 1024 * 1024;

InstallResult failure(std::string message) {
  return {false, std::move(message)};
}

// The two paths are references, so the strings passed in must outlive the object; here it is built
// in the call that uses it.
struct Installer {
  std::string program;  // looked up on the search path
  std::vector<std::string> args;
  const std::string& search_path;
  const std::string& login_shell;
};

// The user's login shell starts the installer, so the variables its start-up files export
// reach it as they would in the user's own terminal; the program itself is the one the login
// PATH gives.
InstallResult run_installer(const Installer& installer, const ProviderConfig& config) {
  // Looked up before the shell starts, so a missing program gives its own message, and a PATH
  // changed by the start-up files cannot pick another one.
  auto program = platform::find_in_path(installer.program, installer.search_path);
  if (!program) return failure("Failed to run install command: " + program.error().message);
  platform::Environment env = platform::current_environment();
  env["PATH"] = installer.search_path;
  // After the `-c` text the shell takes the next argument as `$0` and the rest as `$@`. For npm,
  // `$0` is the path found and `$@` is install, -g and the package. The quotes keep each argument
  // whole, and `exec` replaces the shell, so the exit status is the installer's own.
  std::vector<std::string> args{"-l", "-c", "exec \"$0\" \"$@\"", *program};
  args.insert(args.end(), installer.args.begin(), installer.args.end());
  auto ran = platform::run_process({.program = installer.login_shell,
                                    .args = std::move(args),
                                    .env = std::move(env),
                                    .timeout = config.install_timeout});
  if (!ran) return failure("Failed to run install command: " + ran.error().message);
  if (ran->timed_out) {
    return failure(
        fmt::format("Install did not finish within {} minutes and was stopped",
                    std::chrono::duration_cast<std::chrono::minutes>(config.install_timeout).count()));
  }
  // The installer's own error output becomes the message, and it can be empty if the program
  // printed nothing there.
  if (!ran->success()) return failure(platform::utf8_lossy(ran->err));
  return {true, std::nullopt};
}

// A private temporary file that is removed with the object.
class TempScript {
 public:
  Status write(std::string_view content) {
    std::string pattern = (fs::temp_directory_path() / "velquist-install-XXXXXX").string();
    // Replaces the X characters in `pattern` with the name it chose and creates the file, so the
    // string holds the real path afterwards.
    platform::Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return failf("cannot create a temporary file: {}", platform::errno_text(errno));
    // Stored as soon as the file exists, so the destructor removes it even when a later step here
    // fails.
    path_ = pattern;
    // Gives the owner read, write and execute rights, and nobody else any.
    if (::fchmod(fd.get(), 0700) != 0) return failf("cannot set file mode: {}", platform::errno_text(errno));
    std::string_view rest = content;
    // One write may take only part of the text, so the loop moves on by what was accepted. An
    // interrupted call is tried again, and a write of zero bytes counts as a failure, so the loop
    // cannot run forever.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failf("cannot write the install script: {}", platform::errno_text(errno));
      rest.remove_prefix(std::size_t(n));
    }
    return ok();
  }
  const std::string& path() const { return path_; }
  ~TempScript() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

// Downloads the script into memory, at most `kMaxInstallScript` bytes, and runs it only after the
// checks on transport, status and content have passed.
InstallResult install_cursor(const ProviderConfig& config, const std::string& search_path,
                             const std::string& login_shell) {
  // Fetched and checked here instead of piping a download into a shell, where a failed
  // download would still end with the shell's success.
  auto response = platform::http_perform({
      .url = config.cursor_install_url,
      .timeout = config.download_timeout,
      .max_body_bytes = kMaxInstallScript,
      .plain_http_loopback_only = true,
  });
  if (!response) return failure("Failed to download the Cursor install script: " + response.error().message);
  if (response->status < 200 || response->status > 299) {
    return failure("Failed to download the Cursor install script: server answered " +
                   platform::http_status_line(response->status));
  }
  // A reply of nothing but white space counts as empty; bash would run it without an error and the
  // install would look successful.
  if (platform::trim(response->body).empty()) {
    return failure("Failed to download the Cursor install script: the download was empty");
  }
  // Declared in this scope so that the file stays until `run_installer` has returned, and is
  // removed afterwards whether or not the install worked.
  TempScript script;
  if (auto written = script.write(response->body); !written) return failure(written.error().message);
  return run_installer({"bash", {script.path()}, search_path, login_shell}, config);
}

}  // namespace

Json to_json(const InstallResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

InstallResult install_cli_with(const std::string& name, const ProviderConfig& config,
                               const std::string& search_path, const std::string& login_shell) {
  // An unknown name gives a null row. It ends in the same message as a known CLI whose install
  // kind is neither of the two handled here.
  const runtime::AgentCliRow* row = runtime::find_agent_cli_row(name);
  if (row && row->install == runtime::InstallKind::CursorScript)
    return install_cursor(config, search_path, login_shell);
  if (row && row->install == runtime::InstallKind::Npm) {
    return run_installer({"npm", {"install", "-g", std::string(row->npm_package)}, search_path, login_shell},
                         config);
  }
  return failure(fmt::format("'{}' is not installable from the app", name));
}

InstallResult install_cli(const std::string& name) {
  return install_cli_with(name, provider_config_from_env(), platform::login_shell_path(),
                          platform::child_env_detail::login_shell_program());
}

// Starts the first Cursor program found on the search path, waits for it to exit, and then reads
// the login state from the home directory. The exit status alone does not describe the login, so
// the answer comes from that last read.
Result<CursorLoginStatus> cursor_cli_login_with(const ProviderConfig& config,
                                                const std::string& search_path) {
  std::optional<std::string> program;
  for (std::string_view name : runtime::agent_cli_row(runtime::AgentCli::Cursor).programs) {
    if (name.empty()) continue;
    if (auto found = platform::find_in_path(name, search_path)) {
      program = *found;
      break;
    }
  }
  if (!program)
    return fail(ErrorKind::not_found, "Cursor CLI not found — install it from " + config.cursor_site);

  platform::Environment env = platform::current_environment();
  // These entries replace inherited ones with the same name. PATH is set after them, so the given
  // search path wins over whatever either source holds.
  for (auto& [key, value] : platform::build_child_env({})) env[key] = value;
  env["PATH"] = search_path;
  // The login program talks to the user through our own terminal output.
  auto pid = platform::spawn_process({.program = *program, .args = {"login"}, .env = env},
                                     {.stdout_fd = STDOUT_FILENO, .stderr_fd = STDERR_FILENO});
  if (!pid) return fail(ErrorKind::failed_to_start, "Failed to run cursor login: " + pid.error().message);
  // Blocks the calling thread until the login program exits, which can take as long as the user
  // needs in the browser.
  auto exited = platform::wait_process(*pid);
  if (!exited) return fail("Failed to run cursor login: " + exited.error().message);
  if (!exited->success()) return fail("Cursor login cancelled or failed");
  return read_cursor_login(platform::home_dir());
}

Result<CursorLoginStatus> cursor_cli_login() {
  return cursor_cli_login_with(provider_config_from_env(), platform::login_shell_path());
}

// Starts no login itself; it answers with the state that `detect_opencode_login` finds at this
// moment.
OpencodeLoginStatus run_opencode_auth() {
  return detect_opencode_login();
}

}  // namespace velquist::providers

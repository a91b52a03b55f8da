#include "shell/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/command_listing.h"
#include "app/config.h"
#include "app/dispatcher.h"
#include "app/instance_lock.h"
#include "app/managed_state.h"
#include "app/migrations.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "db/sql_registry.h"
#include "platform/child_env.h"
#include "platform/child_reaper.h"
#include "platform/log.h"
#include "platform/memory_trim.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "shell/facility_set.h"
#include "shell/gtk/startup_trace.h"
#include "shell/host.h"
#include "shell/permissions.h"
#include "shell/serve/serve_server.h"
#include "shell/window_module.h"

namespace velquist::shell {

namespace {

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
  bool has_window_query = false;
  bool print_commands = false;
};

Result<Options> parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (ec != std::errc() || end != value.data() + value.size()) return failf("invalid port: {}", value);
    } else if (arg == "--print-commands") {
      options.print_commands = true;
    } else if (arg == "--has-window") {
      options.has_window_query = true;
    } else if (arg == "--help" || arg == "-h") {
      return fail("usage: velquist [--serve [--port N]]");
    } else {
      return failf("unknown argument: {}\nusage: velquist [--serve [--port N]]", arg);
    }
  }
  return options;
}

[[noreturn]] void fatal(std::string_view message) {
  platform::log("[velquist] {}", message);
  std::_Exit(1);
}

// Process control for the facilities: ends the event loop with a code, or restarts.
class LoopControl final : public ProcessControl {
 public:
  void bind(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
  }
  void exit(int code) override {
    code_ = code;
    stop();
  }
  void restart() override {
    restart_ = true;
    stop();
  }
  void stop() {
    std::function<void()> stop;
    {
      std::lock_guard lock(mutex_);
      stop = stop_;
    }
    if (stop) stop();
  }
  int code() const { return code_; }
  bool restarting() const { return restart_; }

 private:
  std::mutex mutex_;
  std::function<void()> stop_;
  std::atomic<int> code_ = 0;
  std::atomic<bool> restart_ = false;
};

// After the exit handler: the SQL facility closes its databases last, so the handler's pause of
// active workstreams could still write.
void finish(runtime::AppHandle& app) {
  app::handle_exit(app);
  if (auto sql = app.state->try_state<db::SqlPoolRegistry>()) (void)sql->close(std::nullopt);
}

[[noreturn]] void end_process(const LoopControl& control, char** argv) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (control.restarting()) {
    ::execv("/proc/self/exe", argv);
    platform::log("[velquist] restart failed: {}", std::strerror(errno));
    std::_Exit(1);
  }
  // Worker threads may still be blocked in commands in flight; they end with the process.
  std::_Exit(control.code());
}

}  // namespace

int run(int argc, char** argv) {
  startup_trace("run");
  auto options = parse_args(argc, argv);
  if (!options) {
    platform::log("{}", options.error());
    return 2;
  }
  if (options->print_commands) {
    fmt::print("{}\n", app::command_listing().dump(2));
    return 0;
  }
  if (options->has_window_query) {
    auto module = load_window_module();
    return module && (*module)->display_available() ? 0 : 1;
  }
  platform::ignore_sigpipe();
  // VELQUIST_MALLOC_TRIM=0 keeps the allocator's own behaviour (the memory benchmark compares).
  const char* trim_setting = std::getenv("VELQUIST_MALLOC_TRIM");
  const bool trim_memory = !trim_setting || std::string_view(trim_setting) != "0";
  if (trim_memory) platform::tune_allocator();  // before the first thread

  // The main window goes up first, with its start-up screen, before anything else starts: the
  // back end's start and the loading of WebKit (the window module, below) follow behind it. A
  // start-up module that cannot be loaded leaves the window module unloadable too (it needs it):
  // serve mode follows below, with the reason.
  bool serve = options->serve;
  // Before any window shows: a second app on the same folders would overwrite this one's files.
  if (auto locked = app::lock_app_folders(serve ? "serve" : "window"); !locked) {
    platform::log("[velquist] {}", locked.error().message);
    return 1;
  }
  const StartupModule* startup = nullptr;
  gtk::StartupWindow* shown = nullptr;
  if (!serve) {
    if (auto module = load_startup_module()) {
      startup = *module;
      shown = startup->show((platform::app_data_dir() / "settings.json").c_str());
      startup_trace("start-up screen shown");
      if (!shown) {
        platform::log_line("[velquist] no display: starting in serve mode");
        serve = true;
      }
    }
  }

  std::optional<platform::MemoryTrimmer> memory_trimmer;
  if (trim_memory) memory_trimmer.emplace();
  // What our children detach stays ours to find and end, and is reaped here.
  if (!platform::become_child_subreaper()) platform::log_line("[velquist] cannot adopt detached processes");
  platform::OrphanReaper orphan_reaper;

  // 1. The database's migrations, handed to the SQL facility below.
  auto migrations = app::build_migrations();

  // Asked now, beside the start-up, so that neither the window nor the first spawn waits for the
  // shell; the programs that need the PATH wait for it, the window does not.
  platform::start_login_shell_path();

  // 2-3. The managed objects, in their fixed order.
  runtime::AppHandle app;
  if (auto registered = app::register_managed_state(*app.state); !registered)
    fatal(registered.error().message);

  const WindowModule* window_module = nullptr;
  if (!serve) {
    if (auto module = load_window_module(); !module) {
      platform::log("[velquist] {}: starting in serve mode", module.error());
      serve = true;
    } else if (!shown && !(*module)->display_available()) {
      platform::log_line("[velquist] no display: starting in serve mode");
      serve = true;
    } else {
      window_module = *module;
      startup_trace("window module loaded");
    }
    if (serve && shown) {
      startup->discard(shown);
      shown = nullptr;
    }
  }

  // 4. The facilities, in installation order.
  Host host;
  host.serve_mode = serve;
  LoopControl control;
  host.process = &control;
  auto facilities = install_facilities(app, std::move(migrations), host);
  if (!facilities) fatal(fmt::format("failed to install a facility: {}", facilities.error()));

  // 5. The command dispatcher behind the bridge.
  auto dispatcher = std::make_shared<app::Dispatcher>(app);
  auto router = std::make_shared<BridgeRouter>(dispatcher, granted_operations());
  for (auto& facility : *facilities) router->add_facility(facility);

  // 6. The configuration context, on its own thread with an 8 MiB stack.
  auto context = app::create_context_on_context_thread();

  auto install_updater = [&]() -> Status {
    VQ_TRY(auto updater, make_updater_facility(context.updater));
    router->add_facility(std::move(updater));
    startup_trace("updater installed");
    return ok();
  };

  platform::on_termination_signal([&control](int) { control.stop(); });

  if (serve) {
    ServeOptions serve_options{.port = options->port, .token_file = platform::app_data_dir() / "serve.token"};
    ServeServer server(router, app.events, serve_options);
    control.bind([&server] { server.stop(); });
    if (auto started = server.start(); !started) fatal(fmt::format("cannot serve: {}", started.error()));
    if (auto setup = app::setup_app(app, install_updater); !setup) {
      platform::log("Failed to setup app: {}", setup.error());
      std::_Exit(1);
    }
    app::describe_app_instance("serve", fmt::format("http://127.0.0.1:{}/", server.port()));
    fmt::print("{}\n", server.serving_line());
    std::fflush(stdout);
    server.run();
    finish(app);
    end_process(control, argv);
  }

  startup_trace("back end assembled");
  app::describe_app_instance("window", {});
  std::unique_ptr<WindowMode> window = window_module->create(router, app.events, shown);
  app.windows = std::shared_ptr<runtime::WindowHost>(std::shared_ptr<void>(), &window->windows());
  host.window = &window->controls();
  host.dialogs = &window->dialogs();
  control.bind([&window, &control] { window->quit(control.code()); });
  int code = window->run([&] { return app::setup_app(app, install_updater); }, [&] { finish(app); });
  if (code != 0 && !control.restarting()) {
    std::fflush(stderr);
    std::_Exit(code);
  }
  end_process(control, argv);
}

}  // namespace velquist::shell

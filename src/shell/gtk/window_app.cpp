// The GTK main loop of window mode and the WindowApp front of it.
#include "shell/gtk/window_app.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/window_shell.h"

namespace velquist::shell {

namespace gtk {

WindowShell::WindowShell(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
                         WindowPage page, std::unique_ptr<StartupWindow> shown)
    : router_(std::move(router)),
      events_(std::move(events)),
      page_(std::make_shared<const WindowPage>(std::move(page))),
      shown_(std::move(shown)) {}

// By now run() has released every GTK object on the main thread; this may run on any thread.
WindowShell::~WindowShell() = default;

namespace {

struct ReadyStep {
  WindowShell* shell;
  std::function<Status()> on_ready;
};

}  // namespace

int WindowShell::run(std::function<Status()> on_ready, std::function<void()> on_exit) {
  // The main window with its start-up screen is on the screen before the loop starts.
  if (!quit_requested_ && !take_main_window()) {
    platform::log_line("[velquist] cannot open a display");
    return 1;
  }
  loop_running_ = true;
  // A quit that came while the first frame was awaited found no loop to end: it ends this one.
  if (quit_requested_) quit(exit_code_);

  // The first ready event: the web view, then the setup step, before any call is answered.
  auto ready = std::make_unique<ReadyStep>(ReadyStep{this, std::move(on_ready)});
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<ReadyStep> step(static_cast<ReadyStep*>(data));
        WindowShell& self = *step->shell;
        if (self.quit_requested_ || !self.main_window_) return G_SOURCE_REMOVE;
        startup_trace("loop ready");
        Status done = self.create_main_view();
        startup_trace("web view loading");
        if (done && step->on_ready) done = step->on_ready();
        startup_trace("setup step done");
        if (!done) {
          platform::log("Failed to setup app: {}", done.error());
          self.refusing_calls_ = true;
          self.exit_code_ = 1;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      ready.release(), nullptr);

  gtk_main();

  loop_running_ = false;
  queue.close();
  destroy_windows();
  if (on_exit) on_exit();
  return exit_code_;
}

void WindowShell::quit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  (void)queue.post([this](bool run) {
    if (run && loop_running_) gtk_main_quit();
  });
}

void WindowShell::destroy_windows() {
  if (event_sink_) {
    events_->unsubscribe(event_sink_);
    event_sink_ = 0;
  }
  close_dialogs();
  drop_replies();
  auto previews = previews_;
  for (auto& [label, window] : previews) gtk_widget_destroy(window);
  previews_.clear();
  if (main_window_) gtk_widget_destroy(main_window_);
  main_window_ = nullptr;
  main_view_ = nullptr;
  forget_startup_screen();
  shown_.reset();
  if (window_css_) g_object_unref(window_css_);
  window_css_ = nullptr;
  if (app_context_) g_object_unref(app_context_);
  app_context_ = nullptr;
  if (preview_context_) g_object_unref(preview_context_);
  preview_context_ = nullptr;
  // Let GTK and WebKit finish the teardown that the destroys queued.
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

}  // namespace gtk

WindowApp::WindowApp(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
                     WindowPage page, gtk::StartupWindow* shown)
    : shell_(std::make_shared<gtk::WindowShell>(std::move(router), std::move(events), std::move(page),
                                                std::unique_ptr<gtk::StartupWindow>(shown))) {}

WindowApp::~WindowApp() = default;

bool WindowApp::display_available() {
  return gtk_init_check(nullptr, nullptr);
}

int WindowApp::run(std::function<Status()> on_ready, std::function<void()> on_exit) {
  return shell_->run(std::move(on_ready), std::move(on_exit));
}

void WindowApp::quit(int code) {
  shell_->quit(code);
}

runtime::WindowHost& WindowApp::windows() {
  return *shell_;
}
WindowControls& WindowApp::controls() {
  return *shell_;
}
DialogProvider& WindowApp::dialogs() {
  return *shell_;
}

}  // namespace velquist::shell

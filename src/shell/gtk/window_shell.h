#pragma once
// The window-mode shell behind WindowApp. Everything marked "main thread" is touched only on the
// GTK main thread; the public interfaces carry calls there through `queue`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/gtk/external_opener.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/startup_screen.h"
#include "shell/gtk/startup_window.h"
#include "shell/gtk/window_app.h"

namespace velquist::shell::gtk {

inline constexpr const char* kMainLabel = "main";

class WindowShell final : public runtime::WindowHost,
                          public WindowControls,
                          public DialogProvider,
                          public std::enable_shared_from_this<WindowShell> {
 public:
  WindowShell(std::shared_ptr<BridgeRouter> router, std::shared_ptr<runtime::EventHub> events,
              WindowPage page, std::unique_ptr<StartupWindow> shown);
  ~WindowShell() override;

  // --- the loop (window_app.cpp) ---
  int run(std::function<Status()> on_ready, std::function<void()> on_exit);
  void quit(int code);

  // --- WindowHost (preview_windows.cpp) ---
  bool has_window(const std::string& label) override;
  Status close_window(const std::string& label) override;
  Status open_webview_window(const runtime::WebviewWindowSpec& wanted) override;

  // --- WindowControls (window_controls.cpp) ---
  Status set_theme(std::optional<std::string> theme) override;
  Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  Status toggle_maximize() override;
  Result<Json> properties() override;
  Status toggle_devtools() override;
  Status write_clipboard(const std::string& text, bool primary) override;

  // --- DialogProvider (dialogs.cpp) ---
  void open(const Json& options, std::function<void(Result<Json>)> done) override;
  void save(const Json& options, std::function<void(Result<Json>)> done) override;
  void message(std::string_view kind, const Json& options, std::function<void(Result<Json>)> done) override;

  // --- the main window and its bridge (main_window.cpp), main thread ---
  // Takes the shown main window over (shown now when none was given). False without a display.
  bool take_main_window();
  // The app's web view, under the start-up screen until the page has painted.
  Status create_main_view();
  void on_page_painted();
  Status apply_theme(const std::optional<std::string>& theme);
  void reveal_main_view();
  void forget_startup_screen();  // the window is going: its timers and handlers with it
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(std::uint64_t id, Result<Json> result);
  void deliver_event(const std::string& script);
  void on_main_window_destroyed();
  void destroy_windows();
  void drop_replies();
  void close_dialogs();

  MainQueue queue;

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
  };

  struct OpenDialog {
    GObject* dialog = nullptr;
    bool native = false;  // a GtkFileChooserNative (unref'd) rather than a widget (destroyed)
    std::function<void(Result<Json>)> done;
  };

  void show_file_dialog(bool save, const Json& options, std::function<void(Result<Json>)> done);
  void show_message_dialog(const std::string& kind, const Json& options,
                           std::function<void(Result<Json>)> done);
  void finish_dialog(std::uint64_t id, Result<Json> answer);

  Status close_on_main(const std::string& label);
  Status open_on_main(const runtime::WebviewWindowSpec& wanted);
  void on_preview_destroyed(GtkWidget* window);
  WebKitWebContext* preview_context();

  std::shared_ptr<BridgeRouter> router_;
  std::shared_ptr<runtime::EventHub> events_;
  std::shared_ptr<const WindowPage> page_;
  ExternalOpener opener_;

  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> quit_requested_ = false;

  // Main thread.
  bool loop_running_ = false;
  bool refusing_calls_ = false;  // the setup step failed: no call is answered any more
  GtkWidget* main_window_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  WebKitWebContext* app_context_ = nullptr;
  WebKitWebContext* preview_context_ = nullptr;
  GtkCssProvider* window_css_ = nullptr;
  GtkWidget* overlay_ = nullptr;         // the web view, with the start-up screen over it
  GtkWidget* startup_screen_ = nullptr;  // until the web view is revealed
  StartupPalette startup_palette_ = startup_palette(StartupTheme::Dark);
  std::unique_ptr<StartupWindow> shown_;  // until taken over
  guint reveal_timeout_ = 0;
  gulong view_drawn_handler_ = 0;                // after the page said it painted: the view's next draw
  std::optional<gboolean> system_prefers_dark_;  // GtkSettings' value before the app set a theme
  std::map<std::string, GtkWidget*, std::less<>> previews_;
  std::map<std::uint64_t, PendingReply> replies_;
  std::uint64_t next_reply_ = 1;
  std::uint64_t event_sink_ = 0;
  std::map<std::uint64_t, OpenDialog> dialogs_;
  std::uint64_t next_dialog_ = 1;

  friend struct PreviewCallbacks;
  friend struct MainWindowCallbacks;
  friend struct PagePaintCallbacks;
  friend struct DialogCallbacks;
};

}  // namespace velquist::shell::gtk

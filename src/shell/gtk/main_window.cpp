// The main window's web view on velquist://app, its bridge and its events.
#include <fmt/format.h>

#include "platform/json_writer.h"
#include "platform/log.h"
#include "shell/bridge_message.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/gpu_probe.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

namespace {

constexpr const char* kBridgeHandler = "velquist";

std::string json_text(const Json& value) {
  // Answers carry paths and program output: bytes that are not UTF-8 become U+FFFD, not a throw.
  std::string text;
  platform::append_json(text, value, platform::InvalidUtf8::Replace);
  return text;
}

}  // namespace

// Signal handlers, kept apart so the class's header stays free of callback signatures.
struct MainWindowCallbacks {
  static void on_startup_painted(WebKitUserContentManager*, JSCValue*, gpointer self) {
    startup_trace("page: start-up screen painted");
    static_cast<WindowShell*>(self)->on_page_painted();
  }

  // The page's own steps, when start-up is traced: "page: <what it posted>".
  static void on_startup_step(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    startup_trace(fmt::format("page: {}", text ? text : "").c_str());
    g_free(text);
  }

  static void on_load_traced(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    startup_trace(event == WEBKIT_LOAD_STARTED     ? "load started"
                  : event == WEBKIT_LOAD_COMMITTED ? "load committed"
                  : event == WEBKIT_LOAD_FINISHED  ? "load finished"
                                                   : "load redirected");
  }

  static gboolean on_announce_late(gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    self->reveal_timeout_ = 0;
    platform::log_line("[velquist] the page did not say it had painted: showing it anyway");
    self->reveal_main_view();
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowShell*>(self)->reveal_main_view();
  }

  // The limit counts from the end of the load, not from the start: on a slow machine loading is
  // what takes the time, and lifting the screen before the page has drawn shows an empty window.
  static void on_announcing_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !self->startup_screen_ || self->view_drawn_handler_ ||
        self->reveal_timeout_)
      return;
    self->reveal_timeout_ = g_timeout_add(static_cast<guint>(self->page_->announce_limit.count()),
                                          &MainWindowCallbacks::on_announce_late, self);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<WindowShell*>(self)->on_script_message(value, reply);
    return TRUE;  // we answer later, from the reply table
  }

  // The view stays on velquist://app. Web, mail and telephone links that the user follows, or
  // that ask for a new window, go to the default application; every other place is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    bool asked = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                 webkit_navigation_action_is_user_gesture(action);
    if (asked && is_external_address(target))
      static_cast<WindowShell*>(self)->opener_.open(std::string(target));
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    // Whatever the view shows now is the truth; the start-up screen would claim it is starting.
    static_cast<WindowShell*>(self)->reveal_main_view();
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed"
                                                                         : "it was ended";
    platform::log("[velquist] the page's web process stopped: {}", why);
  }
};

Status WindowShell::create_main_view() {
  // Without a GPU, WebKit's GPU painting runs on Mesa's software GL, which builds a shader for
  // every new kind of drawing the first time it is drawn: a page's first frames then take several
  // times longer than painting on the CPU, which draws the same pixels. The web process, spawned
  // by the first load, reads this from the environment it inherits; a value the user set stays.
  if (display_rendering() == Rendering::Software) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  app_context_ = webkit_web_context_new();
  register_app_scheme(app_context_, page_);

  // The bridge lives on this view's content manager alone: no other view can reach it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::velquist",
                   G_CALLBACK(&MainWindowCallbacks::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                              nullptr)) {
    g_object_unref(content);
    return fail("cannot register the bridge's message handler");
  }
  if (page_->announces_paint) {
    g_signal_connect(content, "script-message-received::startupPainted",
                     G_CALLBACK(&MainWindowCallbacks::on_startup_painted), this);
    webkit_user_content_manager_register_script_message_handler(content, "startupPainted");
  }
  if (startup_tracing()) {
    g_signal_connect(content, "script-message-received::startupStep",
                     G_CALLBACK(&MainWindowCallbacks::on_startup_step), this);
    webkit_user_content_manager_register_script_message_handler(content, "startupStep");
  }
  WebKitUserScript* theme = webkit_user_script_new(
      startup_look_script(startup_palette_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, theme);
  webkit_user_script_unref(theme);
  if (!page_->bridge_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(page_->bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  main_view_ = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&MainWindowCallbacks::on_decide_policy), this);
  if (startup_tracing())
    g_signal_connect(view, "load-changed", G_CALLBACK(&MainWindowCallbacks::on_load_traced), this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(&MainWindowCallbacks::on_web_process_terminated), this);
  if (!page_->announces_paint)
    g_signal_connect(view, "load-changed", G_CALLBACK(&MainWindowCallbacks::on_load_changed), this);
  else if (startup_screen_)
    g_signal_connect(view, "load-changed", G_CALLBACK(&MainWindowCallbacks::on_announcing_page_loaded), this);
  // Over the start-up screen, and clear until the page paints: the screen shows through until then.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(main_view_, &clear);

  // Events: each one becomes a single dispatch call in the page, in the order they came.
  std::weak_ptr<WindowShell> weak = weak_from_this();
  event_sink_ = events_->subscribe([weak](std::string_view name, const std::string& payload) {
    auto self = weak.lock();
    if (!self) return;
    // The payload is spliced into script text: only a complete JSON value may go there.
    if (!Json::accept(payload)) {
      platform::log("[velquist] event {} dropped: its payload is not JSON", json_text(Json(name)));
      return;
    }
    std::string script =
        fmt::format("window.__velquist&&window.__velquist.__dispatch({},{})", json_text(Json(name)), payload);
    self->queue.post([self, script = std::move(script)](bool run) {
      if (run) self->deliver_event(script);
    });
  });

  webkit_web_view_load_uri(main_view_, kAppStartUri);
  gtk_widget_show(view);
  return ok();
}

void WindowShell::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (refusing_calls_) {
    webkit_script_message_reply_return_error_message(reply, MainQueue::kClosed);
    return;
  }
  BridgeCall call;
  {
    // {cmd, args} as an object, or as its JSON text.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    call = parse_bridge_call(text ? std::string_view(text) : std::string_view(), /*want_id=*/false);
    g_free(text);
  }
  if (!call.error.empty()) {
    webkit_script_message_reply_return_error_message(reply, call.error.c_str());
    return;
  }
  std::string name = std::move(call.cmd);
  Json args = std::move(call.args);

  const auto id = next_reply_++;
  if (startup_tracing()) startup_trace(fmt::format("call {} #{}", name, id).c_str());
  replies_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // The router may answer from any thread, or right away: the answer always returns through
  // the queue, so the reply object is only touched here on the main thread.
  router_->route(Caller{PageKind::App, std::string(kAppOrigin), kMainLabel}, name, std::move(args),
                 [self = shared_from_this(), id](Result<Json> result) {
                   self->queue.post([self, id, result = std::move(result)](bool run) mutable {
                     if (run) self->answer(id, std::move(result));
                   });
                 });
}

void WindowShell::answer(std::uint64_t id, Result<Json> result) {
  auto found = replies_.find(id);
  if (found == replies_.end()) return;
  PendingReply pending = found->second;
  replies_.erase(found);
  if (startup_tracing()) startup_trace(fmt::format("answer #{}", id).c_str());
  if (result) {
    // As JSON text, which the page parses: WebKit's value transport would lose the key order of
    // the records.
    std::string text = json_text(*result);
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, result.error().message.c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void WindowShell::drop_replies() {
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_return_error_message(pending.reply, MainQueue::kClosed);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies_.clear();
}

void WindowShell::deliver_event(const std::string& script) {
  if (!main_view_) return;
  webkit_web_view_evaluate_javascript(main_view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WindowShell::on_main_window_destroyed() {
  forget_startup_screen();
  main_window_ = nullptr;
  main_view_ = nullptr;
  if (loop_running_) gtk_main_quit();
}

}  // namespace velquist::shell::gtk

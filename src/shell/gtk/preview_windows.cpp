// Preview windows: external pages in windows of their own. Each has its own content manager
// without the bridge and without the injected script, in a web context of its own that knows
// nothing of velquist://app, so such a page can call nothing and load nothing of the app's.
#include <fmt/format.h>

#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

struct PreviewCallbacks {
  static void on_destroy(GtkWidget* window, gpointer self) {
    static_cast<WindowShell*>(self)->on_preview_destroyed(window);
  }
};

namespace {

// The request a window manager sends for its close button, delivered at once: the window's
// delete-event handlers may keep it, else GTK destroys it before this returns.
void request_close(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) {
    gtk_window_close(GTK_WINDOW(window));
    return;
  }
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(surface));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

bool WindowShell::has_window(const std::string& label) {
  auto found = queue.call([&]() -> Result<bool> {
    if (label == kMainLabel) return main_window_ != nullptr;
    return previews_.contains(label);
  });
  return found && *found;
}

Status WindowShell::close_window(const std::string& label) {
  return queue.call([&] { return close_on_main(label); });
}

Status WindowShell::open_webview_window(const runtime::WebviewWindowSpec& wanted) {
  return queue.call([&] { return open_on_main(wanted); });
}

Status WindowShell::close_on_main(const std::string& label) {
  GtkWidget* window = nullptr;
  if (label == kMainLabel) {
    window = main_window_;
  } else if (auto found = previews_.find(label); found != previews_.end()) {
    window = found->second;
  }
  if (!window) return failf("window not found: {}", label);
  request_close(window);
  return ok();
}

WebKitWebContext* WindowShell::preview_context() {
  // Ephemeral: preview pages keep nothing on disk and share no storage with the app.
  if (!preview_context_) preview_context_ = webkit_web_context_new_ephemeral();
  return preview_context_;
}

Status WindowShell::open_on_main(const runtime::WebviewWindowSpec& wanted) {
  if (!loop_running_) return fail(MainQueue::kClosed);
  if (wanted.label.empty()) return fail("a window needs a label");
  if (wanted.label == kMainLabel || previews_.contains(wanted.label))
    return failf("a window with the label `{}` already exists", wanted.label);
  if (wanted.url.empty()) return fail("a preview window needs a URL");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), wanted.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(wanted.width),
                              static_cast<int>(wanted.height));
  // A group of its own: a modal dialog over the main window must not hold this window's close.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(window));
  g_object_unref(group);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", preview_context(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  previews_.emplace(wanted.label, window);
  g_signal_connect(window, "destroy", G_CALLBACK(&PreviewCallbacks::on_destroy), this);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), wanted.url.c_str());
  gtk_widget_show_all(window);
  return ok();
}

void WindowShell::on_preview_destroyed(GtkWidget* window) {
  for (auto it = previews_.begin(); it != previews_.end(); ++it) {
    if (it->second == window) {
      previews_.erase(it);
      return;
    }
  }
}

}  // namespace velquist::shell::gtk

// A plain WebKitGTK window of the app's size loading a static page: the yardstick of the window's
// start-up. The page writes a line of text at the top left (its first paint) and turns its lower
// half another colour at the first click (its first input handled).
//
//   plain_window   (the page is built in; no file is read)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><style>"
    "html,body{height:100%;margin:0;background:#191a20;color:#e8e8ee;font:15px sans-serif}"
    "header{padding:12px 16px;font-size:18px}#answer{position:fixed;left:0;right:0;bottom:0;height:50%}"
    "body.clicked #answer{background:#2e6bbf}"
    "</style></head><body><header>Plain WebKitGTK page: projects, agents, settings</header>"
    "<div id='answer'></div><script>"
    "addEventListener('mousedown',()=>document.body.classList.add('clicked'));"
    "addEventListener('keydown',()=>document.body.classList.add('clicked'));"
    "</script></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

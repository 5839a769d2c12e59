// The least a WebKitGTK application can be: one window, one web view, an empty page served from
// a custom scheme, and a script message when the page runs. The yardstick for Kivo's start-up
// and idle cost (scripts/measure).
//
//   kivo_bare_view     prints "ready <ms since the epoch>" when the page has run, then idles
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><body><script>window.webkit.messageHandlers.ready.postMessage(1)</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
  g_object_unref(body);
}

void ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::printf("ready %lld\n", static_cast<long long>(now.count()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(ready), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 150);  // the island window's size
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

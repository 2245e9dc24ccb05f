// The start-up benchmark's floor: the least a GTK 3 + WebKitGTK 4.1 program
// does to show a page. One window of the converter's size with one web view
// on one static dark page, served from memory through a custom scheme. The
// page carries a block of the converter page's disabled-button colour on the
// centre line, so that the benchmark sees its first paint the same way as the
// converter page's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kTitle[] = "startup floor";
constexpr char kPage[] = R"html(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title>
<style>
  html, body { margin: 0; height: 100%; background: #080d14; }
  div { width: 700px; height: 52px; margin: 400px auto 0; background: #202b3a; }
</style></head>
<body><div></div></body></html>
)html";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 940);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

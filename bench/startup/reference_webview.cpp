// The floor a web-view launcher can reach: a bare GTK window with a WebKitGTK view that loads an empty page,
// reporting its first paint the same way the launcher does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  // Pins GDK to X11, so the window opens on the display named by DISPLAY.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     // A finished load does not mean that anything was drawn. The first frame
                     // callback runs before its frame is painted, so the nested one runs a frame
                     // later, and the call completes only when that promise resolves.
                     webkit_web_view_call_async_javascript_function(
                         v,
                         "return await new Promise((r) => requestAnimationFrame(() => "
                         "requestAnimationFrame(() => r(1))));",
                         -1, nullptr, nullptr, nullptr, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer) {
                           // The finish call hands over a reference, so the value is released
                           // here; its content is not needed.
                           if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                   WEBKIT_WEB_VIEW(source), result, nullptr)) {
                             g_object_unref(value);
                           }
                           std::printf("first-paint\n");
                           // Stdout is block buffered on a pipe, so without the flush the line
                           // would sit in the buffer while the main loop runs.
                           std::fflush(stdout);
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title></title>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}

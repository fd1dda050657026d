// bench-links: vellmar_shell
// The baseline of the start-up benchmark: a minimal WebKitGTK program with one window (the same
// size and place as the application's) showing one page, rendered the way the application renders
// on this machine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "vellmar_shell/rendering.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  vellmar_shell::choose_rendering(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;font:600 20px sans-serif;background:#f6f8fb\">"
                            "<div style=\"padding:16px 20px;background:#fff\">Vellmar</div></body></html>",
                            nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// A stand-in for the application the user types into: one text field, focused. Whatever the
// field holds is written to OUT after every change. With INITIAL, the field starts with that
// text and its second word selected. With KIVO_KEY_LOG set, every key press is appended to that
// file as "<microseconds since the epoch> <key name> <modifier state>", for timing measurements;
// with KIVO_CLICK_LOG set, every mouse button press as "<x> <y>" in the window's coordinates.
// It is an X client unless GDK_BACKEND says otherwise (GDK_BACKEND=wayland: a native Wayland
// one); with KIVO_TARGET_MAXIMIZED set it fills the screen.
//
//   kivo-text-target OUT [INITIAL]
#include <gtk/gtk.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11");
  g_set_prgname("kivo-text-target");
  gtk_init(&argc, &argv);
  static std::string out = argv[1];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Cible");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  gtk_window_move(GTK_WINDOW(window), 40, 600);
  if (g_getenv("KIVO_TARGET_MAXIMIZED")) gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     gchar* text = gtk_editable_get_chars(e, 0, -1);
                     std::ofstream(out, std::ios::trunc) << text;
                     g_free(text);
                   }),
                   nullptr);
  // Focusing the field must not select all of it: the test chooses what is selected.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  gtk_widget_grab_focus(entry);
  if (argc > 2) {
    static std::string initial = argv[2];
    gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
    const auto first = initial.find(' ');
    const auto second = initial.find(' ', first + 1);
    if (first != std::string::npos) {
      // Positions in characters; the test's text is ASCII.
      gtk_editable_select_region(GTK_EDITABLE(entry), static_cast<gint>(first + 1),
                                 second == std::string::npos ? -1 : static_cast<gint>(second));
    }
  }
  if (const char* key_log = g_getenv("KIVO_KEY_LOG")) {
    static std::ofstream keys(key_log, std::ios::app);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) {
                       keys << g_get_real_time() << ' ' << gdk_keyval_name(e->keyval) << ' ' << e->state << std::endl;
                       return FALSE;
                     }),
                     nullptr);
  }
  if (const char* click_log = g_getenv("KIVO_CLICK_LOG")) {
    static std::ofstream clicks(click_log, std::ios::app);
    // The field covers the window; whichever of the two the click lands on logs it.
    for (GtkWidget* w : {window, entry}) {
      gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
      g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) {
                         clicks << static_cast<int>(e->x) << ' ' << static_cast<int>(e->y) << std::endl;
                         return FALSE;
                       }),
                       nullptr);
    }
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}

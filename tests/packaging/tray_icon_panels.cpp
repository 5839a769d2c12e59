// The tray icon as panels show it. Looks the installed symbolic icon up in the hicolor theme the
// way a GTK panel does, recoloured to a dark and to a light panel's text colour, and also as
// drawn (a host that recolours nothing), at the sizes panels use; draws each on its panel into a
// picture, and fails when most of what the icon draws does not stand out from the panel.
//   kivo-tray-icon-panels ICON_DIRS APP_ID OUT.png
// ICON_DIRS: the installed tree's share/icons first, then the system's (for hicolor's index).
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Panel {
  const char* name;
  GdkRGBA background, text;
};

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(double r, double g, double b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The share of what the icon draws (by coverage) whose colour stands out from the panel's by a
// contrast of `enough`: a dark shape with a thin light rim on a dark panel is mostly lost in it.
double standing_out(GdkPixbuf* icon, const GdkRGBA& panel, double enough) {
  const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon), n = gdk_pixbuf_get_n_channels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* px = gdk_pixbuf_get_pixels(icon);
  const double ground = luminance(panel.red, panel.green, panel.blue);
  double seen = 0, cover = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      const double a = n == 4 ? p[3] / 255.0 : 1;
      cover += a;
      if (contrast(luminance(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0), ground) >= enough) seen += a;
    }
  return cover < 1 ? 0 : seen / cover;  // nothing drawn at all stands out of nothing
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kivo-tray-icon-panels ICON_DIRS APP_ID OUT.png\n");
    return 2;
  }
  gchar** dirs = g_strsplit(argv[1], ":", -1);
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_search_path(theme, const_cast<const gchar**>(dirs), static_cast<gint>(g_strv_length(dirs)));
  gtk_icon_theme_set_custom_theme(theme, "hicolor");
  const std::string name = std::string(argv[2]) + "-symbolic";

  // A dark panel (most are) and a light one, with their text colours.
  const Panel panels[] = {{"dark", {0.11, 0.11, 0.12, 1}, {1, 1, 1, 1}},
                          {"light", {0.96, 0.96, 0.95, 1}, {0.18, 0.2, 0.21, 1}}};
  const int sizes[] = {16, 22, 24, 32};
  const int cell = 40, width = cell * 2 * static_cast<int>(std::size(sizes));
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, cell * static_cast<int>(std::size(panels)));
  const double kEnough = 3;    // the contrast a graphic needs to be told apart (WCAG's for non-text)
  const double kShare = 0.75;  // of what the icon draws
  bool ok = true;
  for (size_t row = 0; row < std::size(panels); ++row) {
    const Panel& panel = panels[row];
    const guint32 fill = (guint32(panel.background.red * 255) << 24) | (guint32(panel.background.green * 255) << 16) |
                         (guint32(panel.background.blue * 255) << 8) | 0xff;
    GdkPixbuf* strip = gdk_pixbuf_new_subpixbuf(picture, 0, static_cast<int>(row) * cell, width, cell);
    gdk_pixbuf_fill(strip, fill);
    int column = 0;
    for (const int size : sizes) {
      GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
      if (!info) {
        std::fprintf(stderr, "tray icon: no %s in the hicolor theme of %s\n", name.c_str(), argv[1]);
        return 1;
      }
      if (!g_str_has_prefix(gtk_icon_info_get_filename(info), dirs[0])) {
        std::fprintf(stderr, "tray icon: %s found outside the installed tree\n", gtk_icon_info_get_filename(info));
        return 1;
      }
      GError* error = nullptr;
      GdkPixbuf* recoloured =
          gtk_icon_info_load_symbolic(info, &panel.text, nullptr, nullptr, nullptr, nullptr, &error);
      GdkPixbuf* as_drawn = gdk_pixbuf_new_from_file_at_size(gtk_icon_info_get_filename(info), size, size, &error);
      if (!recoloured || !as_drawn) {
        std::fprintf(stderr, "tray icon: %s\n", error ? error->message : "cannot be loaded");
        return 1;
      }
      for (GdkPixbuf* icon : {recoloured, as_drawn}) {
        const double seen = standing_out(icon, panel.background, kEnough);
        const char* how = icon == recoloured ? "recoloured" : "as drawn";
        std::printf("tray icon: %s panel, %d px, %s: %.0f %% stands out\n", panel.name, size, how, 100 * seen);
        if (seen < kShare) {
          std::fprintf(stderr,
                       "tray icon: on the %s panel at %d px, %s, only %.0f %% of it stands out (under %.0f %%)\n",
                       panel.name, size, how, 100 * seen, 100 * kShare);
          ok = false;
        }
        const int x = column * cell + (cell - size) / 2, y = (cell - size) / 2;
        gdk_pixbuf_composite(icon, strip, x, y, size, size, x, y, 1, 1, GDK_INTERP_BILINEAR, 255);
        ++column;
        g_object_unref(icon);
      }
      g_object_unref(info);
    }
    g_object_unref(strip);
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(picture, argv[3], "png", &error, nullptr)) {
    std::fprintf(stderr, "tray icon: %s: %s\n", argv[3], error->message);
    return 1;
  }
  g_object_unref(picture);
  g_object_unref(theme);
  g_strfreev(dirs);
  return ok ? 0 : 1;
}

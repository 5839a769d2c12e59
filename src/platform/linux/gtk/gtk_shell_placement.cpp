// Where the windows stand and what of them is drawn and takes clicks: the transparent window cut
// to its drawn area where nothing composes it.
#include "platform/linux/gtk/gtk_shell.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/gtk/x11_window_hints.h"

namespace kivo::linux_desktop {

namespace {

// The area as a region: the box, with its bottom corners rounded one row of pixels at a time.
cairo_region_t* region_of(const std::optional<DrawnArea>& area) {
  cairo_region_t* region = cairo_region_create();
  if (!area || area->width <= 0 || area->height <= 0) return region;
  const int r = std::clamp(area->bottom_radius, 0, std::min(area->width / 2, area->height));
  const cairo_rectangle_int_t upper{area->x, area->y, area->width, area->height - r};
  cairo_region_union_rectangle(region, &upper);
  for (int row = 0; row < r; ++row) {
    // The row's middle, measured down from the corners' centres.
    const double dy = row + 0.5;
    const int inset = static_cast<int>(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
    const cairo_rectangle_int_t line{area->x + inset, area->y + area->height - r + row, area->width - 2 * inset, 1};
    if (line.width > 0) cairo_region_union_rectangle(region, &line);
  }
  return region;
}

}  // namespace

void GtkShell::fit_to_screen(Window& w) {
  if (!w.spec.transparent || !w.window) return;
  // Composed, the transparent parts show the desktop. Otherwise they would be drawn as they are
  // stored, black: only the drawn area may then be part of the window.
  if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
    x11_cut_window(w.window, nullptr);
    return;
  }
  cairo_region_t* region = region_of(w.drawn);
  x11_cut_window(w.window, region);
  cairo_region_destroy(region);
}

void GtkShell::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  for (auto& [label, w] : self->windows_) self->fit_to_screen(*w);
}

bool GtkShell::overlay_takes_clicks() const { return session_ == SessionKind::wayland; }

void GtkShell::move(std::string_view label, int x, int y) {
  if (Window* w = find(label)) gtk_window_move(GTK_WINDOW(w->window), x, y);
}

void GtkShell::set_ignore_mouse(std::string_view label, bool ignore) {
  Window* w = find(label);
  if (!w) return;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk) return;
  if (ignore) {
    // An empty input shape lets every click through to what lies below.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void GtkShell::set_drawn_area(std::string_view label, std::optional<DrawnArea> area) {
  Window* w = find(label);
  if (!w || w->drawn == area) return;
  w->drawn = area;
  fit_to_screen(*w);
}

}  // namespace kivo::linux_desktop

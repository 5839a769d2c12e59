/*
 * Writes a compositor property and sets the bounding shape straight on a GTK window's X window.
 * Neither call keeps state, and both return early while the widget has no GdkWindow.
 */
#include "platform/linux/gtk/x11_window_hints.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace kivo::linux_desktop {

void x11_drop_shadow(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  // Format 32 data is passed as C longs, 64 bits wide on 64-bit Linux, so a 32-bit variable would
  // be overread.
  const gulong none = 0;
  gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"), gdk_atom_intern_static_string("CARDINAL"),
                      32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&none), 1);
}

void x11_cut_window(GtkWidget* window, const cairo_region_t* region) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // X counts device pixels: at scale 2, a 100x40 rectangle at (10, 5) becomes 200x80 at (20, 10).
  const int scale = gdk_window_get_scale_factor(gdk);
  std::vector<XRectangle> rectangles;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rectangles.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
  }
  // An empty region, unlike a null one, gives no rectangles and hides the whole window.
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                          ShapeSet, Unsorted);
}

}  // namespace kivo::linux_desktop

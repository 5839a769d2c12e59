#include "platform/linux/x11_window_hints.h"

#include <gdk/gdkx.h>

namespace kivo::linux_desktop {

void x11_drop_shadow(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  // Format 32 property data is read as C longs, 64 bits wide on 64-bit Linux, so a 32-bit integer
  // would be too small here.
  const gulong none = 0;
  gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"), gdk_atom_intern_static_string("CARDINAL"),
                      32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&none), 1);
}

}  // namespace kivo::linux_desktop

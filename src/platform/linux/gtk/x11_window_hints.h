#pragma once
// What an X11 window manager or compositor is told through window properties beyond what GTK
// sets itself. Each call does nothing on a window that is not an X11 one.
//
// Thread contract: main thread only.

#include <gtk/gtk.h>

namespace kivo::linux_desktop {

// Asks the compositor not to draw a shadow under the (realized) window. Compositors draw one
// under every window unless told otherwise; this property is the common way to say so.
void x11_drop_shadow(GtkWidget* window);

// Cuts the (realized) window to `region`, in the window's logical pixels, or makes it whole again
// without one: the X server shows only what lies inside. Done on the X window itself, behind
// GDK's back, so that GTK goes on painting the whole window; told of the cut, GDK would paint
// only the part inside the first cut it was given, not what a later one uncovers.
void x11_cut_window(GtkWidget* window, const cairo_region_t* region);

}  // namespace kivo::linux_desktop

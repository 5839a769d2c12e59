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

}  // namespace kivo::linux_desktop

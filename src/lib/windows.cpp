#include "lib/windows.h"

#include "kivo/config.h"
#include "lib/placement.h"

namespace kivo {

std::vector<WindowSpec> application_windows() {
  WindowSpec main;
  main.label = "main";
  main.page = "/index.html";
  main.title = config::product_name;
  main.width = 760;
  main.height = 640;
  main.min_size = {{620, 520}};
  main.centred = true;
  main.visible = false;        // shown from the tray menu, a later launch, or when nobody is signed in
  main.background = 0x0b0f14;  // the page's night blue (ui/src/main.css, --night)

  // A transparent strip at the top of the screen: never in the way, never in a task list.
  WindowSpec island;
  island.label = "island";
  island.page = "/island.html";
  island.title = config::product_name;
  island.width = kIslandWidth;
  island.height = kIslandHeight;
  island.x = 0;
  island.y = 0;
  island.visible = true;
  island.resizable = false;
  island.closable = false;
  island.focus_on_show = false;
  island.decorations = false;
  island.transparent = true;
  island.always_on_top = true;
  island.all_workspaces = true;
  island.skip_taskbar = true;
  island.shadow = false;
  island.overlay = true;

  return {main, island};
}

}  // namespace kivo

/*
 * Puts the island at the top centre of the primary monitor, lets the mouse through and returns the
 * measured cut-out.
 */
#include "lib/placement.h"

#include <algorithm>
#include <cmath>

namespace kivo {

LogicalPoint island_position(const MonitorGeometry& m) {
  const double s = m.scale;
  // Monitor values are divided by the scale while the island's width is already logical: 2880 wide
  // at scale 2 and x 0 gives (1440 - 560) * 0.5 = 440.
  return {(double(m.width) / s - double(kIslandWidth)) * 0.5 + double(m.x) / s,
          double(m.y + std::max(m.top_reserved, 0)) / s};
}

Placement measure_top_cutout(const std::optional<TopCutoutAreas>& screen) {
  if (!screen || !(screen->top_inset > 0)) return {0.0, false};
  return {std::max(screen->frame_width - screen->left_area_width - screen->right_area_width, kMinTopCutoutWidth), true};
}

Placement place_island(Shell& shell, Desktop& desktop) {
  if (!shell.exists("island")) return {0.0, false};
  // Without a monitor of positive scale, which the division needs, the island stays put.
  if (const auto monitor = desktop.primary_monitor(); monitor && monitor->scale > 0) {
    const LogicalPoint p = island_position(*monitor);
    shell.move("island", static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  }
  shell.set_ignore_mouse("island", true);
  // Above everything, on every workspace and without a shadow: set when the window was made.
  return measure_top_cutout(desktop.main_screen_top_cutout());
}

}  // namespace kivo

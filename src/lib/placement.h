#pragma once
// Where the island hangs: centred at the top of the primary monitor, clicks passing through,
// and the measure of a cut-out in the screen's top edge when it has one. Done once, at start-up.

#include <optional>

#include "lib/shared.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace kivo {

inline constexpr double kIslandWidth = 460.0;
inline constexpr double kMinTopCutoutWidth = 120.0;

struct LogicalPoint {
  double x = 0, y = 0;
};

// The island's top-left corner in logical pixels, centred on the monitor, touching its top, or
// the bottom of the strip the desktop keeps there for its top bar.
LogicalPoint island_position(const MonitorGeometry& monitor);
// The cut-out's width from the screen's insets and the free areas beside the cut-out.
Placement measure_top_cutout(const std::optional<TopCutoutAreas>& screen);
// Moves the island, makes it ignore the mouse and measures the cut-out. Main thread.
Placement place_island(Shell& shell, Desktop& desktop);

}  // namespace kivo

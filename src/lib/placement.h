#pragma once
// Where the island hangs: centred at the top of the primary monitor, clicks passing through,
// and the measure of a cut-out in the screen's top edge when it has one. Done once, at start-up.

#include <optional>

#include "lib/shared.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace kivo {

// The island's window is wider than its widest pill (420 + 2 × 22 for a result), so that the
// pill's shadow (30 px of blur) and the 4 % its width overshoots as it grows fade out inside the
// window rather than being cut square at its edges. Its height leaves the same room below the
// tallest pill.
inline constexpr int kIslandWidth = 560;
inline constexpr int kIslandHeight = 150;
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

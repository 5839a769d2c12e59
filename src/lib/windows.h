#pragma once
// The two windows the application opens at start, in creation order.

#include <vector>

#include "platform/shell.h"

namespace kivo {
std::vector<WindowSpec> application_windows();
}

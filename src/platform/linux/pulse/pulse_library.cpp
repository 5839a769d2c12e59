/*
 * Fills the table of libpulse functions on first use, from the header's list.
 */
#include "platform/linux/pulse/pulse_library.h"

#include "common/late_library.h"

namespace kivo::linux_desktop {

const Pulse* loaded_pulse() {
  static const Pulse* const pulse = load_late_library<Pulse>("libpulse.so.0", [](void* library, Pulse& table) {
    bool whole = true;
// Binding comes before `&& whole`, so one missing function does not skip the rest.
#define KIVO_PULSE_BIND(name) whole = bind_late_function(library, table.name, "pa_" #name) && whole;
    KIVO_PULSE_FUNCTIONS(KIVO_PULSE_BIND)
#undef KIVO_PULSE_BIND
    return whole;
  });
  return pulse;
}

}  // namespace kivo::linux_desktop

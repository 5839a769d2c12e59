#pragma once
// Starting the application again after an update: the process image is replaced by the new
// executable (same process id, same environment, no argument), once the event loop has ended
// and the desktop services have let go of the session bus name and the windows.

#include <filesystem>

namespace kivo::linux_desktop {

// Returns only when the executable could not be started, with the exit status to end with.
int relaunch(const std::filesystem::path& executable);

}  // namespace kivo::linux_desktop

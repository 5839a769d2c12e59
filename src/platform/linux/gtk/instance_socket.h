#pragma once
// Single instance without a session bus. GtkApplication relies on D-Bus for uniqueness; with no
// bus every launch would silently become a second running copy. This fallback uses an abstract
// Unix socket named after the application, the user and the display (one copy per desktop
// session, as the bus would give): the first copy binds it and listens, a later copy finds it
// taken, connects, and asks the first to show itself.
//
// Thread contract: main thread only.

#include <functional>
#include <string>

namespace kivo::linux_desktop {

class InstanceSocket {
 public:
  enum class Role { primary, handed_over, unavailable };

  InstanceSocket(std::string app_id, std::string display);
  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Becomes the primary copy (and then calls `on_later_launch` on the main loop for each later
  // copy of the same user), or hands over to the running copy.
  Role claim(std::function<void()> on_later_launch);

 private:
  std::string name_;
  int fd_ = -1;
  unsigned watch_ = 0;
  std::function<void()> on_later_launch_;
};

}  // namespace kivo::linux_desktop

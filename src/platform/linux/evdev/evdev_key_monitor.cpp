#include "platform/linux/evdev/evdev_key_monitor.h"

#include <fcntl.h>
#include <grp.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "platform/linux/base/main_thread.h"
#include "platform/linux/evdev/evdev_keys.h"

namespace kivo::linux_desktop {

namespace {

namespace fs = std::filesystem;

// One keyboard being read.
struct Keyboard {
  std::string name;  // eventN, its name in the folder
  int fd = -1;
  libevdev* dev = nullptr;
  int id = 0;  // the tracker's name for it

  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  ~Keyboard() {
    if (dev) libevdev_free(dev);
    if (fd >= 0) close(fd);
  }
};
using Keyboards = std::vector<std::unique_ptr<Keyboard>>;

struct Scan {
  std::vector<InputDeviceFacts> facts;
  Keyboards keyboards;
};

// Every event* entry of `folder` not named in `skip`: what could be read, and the keyboards,
// left open. A missing folder is an empty one.
Scan scan(const fs::path& folder, const std::set<std::string>& skip) {
  Scan result;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("event") || skip.contains(name)) continue;
    auto keyboard = std::make_unique<Keyboard>();
    keyboard->name = name;
    keyboard->fd = open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (keyboard->fd < 0) {
      // Gone since the listing, or not a device at all: nothing to say about it.
      if (errno == EACCES || errno == EPERM) result.facts.push_back({false, false});
      continue;
    }
    // libevdev leaves its out-parameter undefined on failure: only a success is kept.
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(keyboard->fd, &dev) == 0) keyboard->dev = dev;
    const bool keyboard_like =
        keyboard->dev && libevdev_has_event_type(dev, EV_KEY) &&
        looks_like_keyboard([dev](uint16_t code) { return libevdev_has_event_code(dev, EV_KEY, code); });
    result.facts.push_back({true, keyboard_like});
    if (keyboard_like) result.keyboards.push_back(std::move(keyboard));
  }
  return result;
}

// Root, or a member of the group the input devices belong to on every common distribution.
bool may_read_input_devices() {
  if (geteuid() == 0) return true;
  const group* input = getgrnam("input");
  if (!input) return false;
  if (getegid() == input->gr_gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, input->gr_gid) != groups.begin() + got;
}

std::string decide(const std::vector<InputDeviceFacts>& facts) {
  return lone_key_unavailable_reason(facts, may_read_input_devices());
}

// The reading thread's own state: the keyboards, the merged modifier state, the folder watch.
class Reader {
 public:
  Reader(fs::path folder, Keyboards keyboards, int watch, std::function<void(const KeyEvent&)> sink)
      : folder_(std::move(folder)), watch_(watch), sink_(std::move(sink)) {
    for (auto& k : keyboards) adopt(std::move(k));
  }
  ~Reader() {
    if (watch_ >= 0) close(watch_);
  }

  void run(int wake, const std::atomic<bool>& stopping) {
    std::vector<pollfd> fds;
    while (!stopping) {
      fds.assign({{wake, POLLIN, 0}, {watch_, POLLIN, 0}});  // a negative fd is skipped by poll
      for (const auto& k : keyboards_) fds.push_back({k->fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      // Devices first: an unplugged keyboard is let go before a new one of the same name is
      // looked for.
      std::set<int> gone;
      for (std::size_t i = 2; i < fds.size(); ++i) {
        Keyboard& k = *keyboards_[i - 2];
        if (!fds[i].revents) continue;
        // What it still had is read first; a hang-up ends it even where the read said nothing.
        if (!read(k) || fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) gone.insert(k.id);
      }
      for (int id : gone) drop(id);
      if (fds[1].revents & POLLIN && folder_changed()) rescan();
    }
  }

 private:
  void emit(const std::optional<KeyEvent>& event) {
    if (event) post_to_main([sink = sink_, e = *event] { sink(e); });
  }

  void adopt(std::unique_ptr<Keyboard> k) {
    k->id = next_id_++;
    // Modifiers already down when the keyboard is opened count as held, so that their release is
    // seen; nobody saw them go down alone.
    for (uint16_t code = 1; code < KEY_CNT; ++code)
      if (evdev_modifier_key(code) && libevdev_get_event_value(k->dev, EV_KEY, code) == 1)
        emit(tracker_.feed(k->id, {EV_KEY, code, 1}, EventOrigin::restated));
    keyboards_.push_back(std::move(k));
  }

  void drop(int id) {
    for (const KeyEvent& e : tracker_.remove(id)) emit(e);
    std::erase_if(keyboards_, [id](const auto& k) { return k->id == id; });
  }

  // Everything the device has; false once it is gone.
  bool read(Keyboard& k) {
    input_event ev{};
    for (;;) {
      int rc = libevdev_next_event(k.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        emit(tracker_.feed(k.id, {ev.type, ev.code, ev.value}, EventOrigin::live));
      } else if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were lost: the SYN_DROPPED itself, then the device's state as it is now.
        emit(tracker_.feed(k.id, {ev.type, ev.code, ev.value}, EventOrigin::live));
        while ((rc = libevdev_next_event(k.dev, LIBEVDEV_READ_FLAG_SYNC, &ev)) == LIBEVDEV_READ_STATUS_SYNC)
          emit(tracker_.feed(k.id, {ev.type, ev.code, ev.value}, EventOrigin::restated));
        if (rc != -EAGAIN) return false;
      } else {
        return rc == -EAGAIN || rc == -EINTR;
      }
    }
  }

  // Whether an event* entry appeared or changed (udev sets the group and mode just after the
  // node appears, so a new keyboard may become readable only then).
  bool folder_changed() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      if (n <= 0) return relevant;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && std::string_view(e->name).starts_with("event")) relevant = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  void rescan() {
    std::set<std::string> reading;
    for (const auto& k : keyboards_) reading.insert(k->name);
    for (auto& k : scan(folder_, reading).keyboards) adopt(std::move(k));
  }

  const fs::path folder_;
  const int watch_;
  const std::function<void(const KeyEvent&)> sink_;
  Keyboards keyboards_;
  EvdevKeyTracker tracker_;
  int next_id_ = 0;
};

}  // namespace

EvdevKeyMonitor::EvdevKeyMonitor(fs::path folder) : folder_(std::move(folder)) {}

std::string EvdevKeyMonitor::unavailable_reason() const {
  if (!reason_) reason_ = decide(scan(folder_, {}).facts);
  return *reason_;
}

bool EvdevKeyMonitor::start(std::function<void(const KeyEvent&)> sink) {
  if (thread_.running()) return false;
  Scan found = scan(folder_, {});
  reason_ = decide(found.facts);
  if (!reason_->empty()) return false;
  // Without the watch, keyboards plugged in later are not read until the next start of Kivo.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, folder_.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    close(watch);
    watch = -1;
  }
  // Closed with the keyboards, on the reading thread, when it ends.
  auto reader = std::make_shared<Reader>(folder_, std::move(found.keyboards), watch, std::move(sink));
  return thread_.start([reader](int wake, const std::atomic<bool>& stopping) { reader->run(wake, stopping); });
}

}  // namespace kivo::linux_desktop

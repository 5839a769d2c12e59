#include "platform/linux/wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/linux/base/main_thread.h"

namespace kivo::linux_desktop {

namespace {

// How long a caller waits for the clipboard, and for another application to hand over its text.
// An application that takes longer counts as an empty clipboard.
constexpr std::chrono::milliseconds kLimit{3000};

// The text types offered, the UTF-8 ones first: Wayland applications ask for the first,
// XWayland for the X11 names on behalf of X clients.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Moves bytes through one end of a pipe from the main loop, never blocking it, and gives up
// after the limit (an application that never reads or never closes). Deletes itself when done.
class PipeTransfer {
 public:
  // Writes `data` to `fd`, then closes it.
  static void write(int fd, std::string data) { (new PipeTransfer(fd, std::move(data), {}))->start(G_IO_OUT); }
  // Reads `fd` to its end, then hands what came (nothing on failure or expiry) to `done`.
  static void read(int fd, std::function<void(std::optional<std::string>)> done) {
    (new PipeTransfer(fd, {}, std::move(done)))->start(G_IO_IN);
  }

 private:
  PipeTransfer(int fd, std::string data, std::function<void(std::optional<std::string>)> done)
      : fd_(fd), data_(std::move(data)), done_(std::move(done)) {}

  void start(GIOCondition direction) {
    set_nonblocking(fd_);
    watch_ = g_unix_fd_add(fd_, GIOCondition(direction | G_IO_ERR | G_IO_HUP), on_ready, this);
    timer_ = g_timeout_add(static_cast<guint>(kLimit.count()), on_expired, this);
  }

  static gboolean on_ready(gint, GIOCondition, gpointer p) {
    auto* self = static_cast<PipeTransfer*>(p);
    const auto outcome = self->done_ ? self->read_some() : self->write_some();
    if (outcome == Outcome::more) return G_SOURCE_CONTINUE;
    self->watch_ = 0;
    self->finish(outcome == Outcome::finished);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_expired(gpointer p) {
    auto* self = static_cast<PipeTransfer*>(p);
    self->timer_ = 0;
    self->finish(false);
    return G_SOURCE_REMOVE;
  }

  enum class Outcome { more, finished, failed };
  Outcome write_some() {
    while (written_ < data_.size()) {
      const ssize_t n = ::write(fd_, data_.data() + written_, data_.size() - written_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Outcome::more;
      if (n <= 0) return Outcome::failed;
      written_ += static_cast<std::size_t>(n);
    }
    return Outcome::finished;
  }
  Outcome read_some() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Outcome::more;
      if (n < 0) return Outcome::failed;
      if (n == 0) return Outcome::finished;
      data_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void finish(bool complete) {
    if (watch_) g_source_remove(watch_);
    if (timer_) g_source_remove(timer_);
    close(fd_);
    if (done_) done_(complete ? std::optional(std::move(data_)) : std::nullopt);
    delete this;
  }

  int fd_;
  std::string data_;
  std::size_t written_ = 0;
  std::function<void(std::optional<std::string>)> done_;
  guint watch_ = 0, timer_ = 0;
};

}  // namespace

std::optional<std::string> text_mime_type(const std::vector<std::string>& offered) {
  for (const char* type : kTextTypes) {
    auto found =
        std::ranges::find_if(offered, [&](const std::string& t) { return g_ascii_strcasecmp(t.c_str(), type) == 0; });
    if (found != offered.end()) return *found;
  }
  return std::nullopt;
}

const protocol::DataControlDeviceListener WaylandClipboard::device_listener = {
    [](void* data, protocol::DataControlDevice*, protocol::DataControlOffer* offer) {
      auto* self = static_cast<WaylandClipboard*>(data);
      self->offers_[offer];
      protocol::add_data_offer_listener(offer, &offer_listener, self);
    },
    [](void* data, protocol::DataControlDevice*, protocol::DataControlOffer* offer) {
      auto* self = static_cast<WaylandClipboard*>(data);
      self->selection_ = offer;
      self->forget_stale_offers();
    },
    [](void* data, protocol::DataControlDevice* device) {
      auto* self = static_cast<WaylandClipboard*>(data);
      // The seat went away: the clipboard cannot be reached any more.
      self->selection_ = self->primary_ = nullptr;
      self->forget_stale_offers();
      protocol::destroy_data_device(device);
      self->device_ = nullptr;
    },
    [](void* data, protocol::DataControlDevice*, protocol::DataControlOffer* offer) {
      auto* self = static_cast<WaylandClipboard*>(data);
      self->primary_ = offer;
      self->forget_stale_offers();
    }};

const protocol::DataControlSourceListener WaylandClipboard::source_listener = {
    [](void* data, protocol::DataControlSource* source, const char* mime_type, int32_t fd) {
      auto* self = static_cast<WaylandClipboard*>(data);
      auto it = self->sources_.find(source);
      if (it == self->sources_.end()) {
        close(fd);
        return;
      }
      // Offered by transient sources only; asked by a clipboard manager deciding whether to
      // keep the text: no paste.
      if (mime_type && kTransientHint == mime_type) return PipeTransfer::write(fd, std::string(kTransientHintValue));
      // Every other type offered is the same UTF-8 text.
      self->reads_.count();  // an application pastes it
      PipeTransfer::write(fd, it->second);
    },
    [](void* data, protocol::DataControlSource* source) {
      auto* self = static_cast<WaylandClipboard*>(data);
      self->sources_.erase(source);
      if (self->newest_ == source) self->newest_ = nullptr;
      protocol::destroy_data_source(source);
    }};

const protocol::DataControlOfferListener WaylandClipboard::offer_listener = {
    [](void* data, protocol::DataControlOffer* offer, const char* mime_type) {
      auto* self = static_cast<WaylandClipboard*>(data);
      if (auto it = self->offers_.find(offer); it != self->offers_.end()) it->second.emplace_back(mime_type);
    }};

std::unique_ptr<WaylandClipboard> WaylandClipboard::on(std::unique_ptr<WaylandConnection> connection) {
  if (!connection || !connection->offers(protocol::data_control_manager_interface.name) || !connection->seat())
    return nullptr;
  std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard(std::move(connection)));
  if (!clipboard->device_ || !clipboard->connection_->roundtrip()) return nullptr;
  return clipboard;
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {
  // A reader that goes away halfway through a paste must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  manager_ = connection_->bind(protocol::data_control_manager_interface, 2);
  if (!manager_) return;
  device_ = protocol::get_data_device(manager_, connection_->seat());
  protocol::add_data_device_listener(device_, &device_listener, this);
  connection_->dispatch_from_main_loop();
}

WaylandClipboard::~WaylandClipboard() {
  selection_ = primary_ = nullptr;
  forget_stale_offers();
  for (auto& [source, text] : sources_) protocol::destroy_data_source(source);
  if (device_) protocol::destroy_data_device(device_);
  if (manager_) protocol::destroy_data_control_manager(manager_);
  connection_->flush();
}

void WaylandClipboard::forget_stale_offers() {
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->first == selection_ || it->first == primary_) {
      ++it;
      continue;
    }
    protocol::destroy_data_offer(it->first);
    it = offers_.erase(it);
  }
}

bool WaylandClipboard::write_text(std::string_view text) { return offer(text, false); }

bool WaylandClipboard::write_transient_text(std::string_view text) { return offer(text, true); }

bool WaylandClipboard::offer(std::string_view text, bool transient) {
  return wait_on_main<bool>(
      [this, text = std::string(text), transient](std::function<void(bool)> done) mutable {
        done(offer_text(std::move(text), transient));
      },
      false, kLimit);
}

std::optional<std::string> WaylandClipboard::read_text() {
  using Result = std::optional<std::string>;
  return wait_on_main<Result>([this](std::function<void(Result)> done) { request_text(false, std::move(done)); },
                              std::nullopt, kLimit);
}

std::optional<std::string> WaylandClipboard::read_selected_text() {
  using Result = std::optional<std::string>;
  return wait_on_main<Result>([this](std::function<void(Result)> done) { request_text(true, std::move(done)); },
                              std::nullopt, kLimit);
}

bool WaylandClipboard::offer_text(std::string text, bool transient) {
  if (!device_ || !connection_->ok()) return false;
  protocol::DataControlSource* source = protocol::create_data_source(manager_);
  protocol::add_data_source_listener(source, &source_listener, this);
  for (const char* type : kTextTypes) protocol::data_source_offer(source, type);
  if (transient) protocol::data_source_offer(source, kTransientHint.data());
  sources_.emplace(source, std::move(text));
  newest_ = source;
  protocol::data_device_set_selection(device_, source);
  // Once the compositor has handled it, a paste anywhere asks this source.
  return connection_->roundtrip() && newest_ == source;
}

void WaylandClipboard::request_text(bool primary, std::function<void(std::optional<std::string>)> done) {
  // Whatever changed meanwhile (another client's copy) is known after a roundtrip.
  if (!device_ || !connection_->roundtrip()) return done(std::nullopt);
  // Kivo's own text is answered here: asking the compositor would have this same thread write
  // the pipe it waits on. Kivo never sets the primary selection.
  if (!primary && newest_) return done(sources_.at(newest_));
  protocol::DataControlOffer* offer = primary ? primary_ : selection_;
  if (!offer) return done(std::nullopt);
  const auto type = text_mime_type(offers_[offer]);
  if (!type) return done(std::nullopt);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return done(std::nullopt);
  protocol::data_offer_receive(offer, type->c_str(), fds[1]);
  const bool sent = connection_->flush();
  close(fds[1]);  // the request carried a copy; the owner's copy closing ends the text
  if (!sent) {
    close(fds[0]);
    return done(std::nullopt);
  }
  PipeTransfer::read(fds[0], std::move(done));
}

}  // namespace kivo::linux_desktop

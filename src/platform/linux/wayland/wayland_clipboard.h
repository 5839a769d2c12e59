#pragma once
// The seat's clipboard through the compositor's data-control protocol (wlroots compositors:
// sway and others), on a Wayland connection of Kivo's own. XWayland hands what an X client
// copied to Wayland applications, and the other way round, only while an X window has the
// keyboard focus, which Kivo's windows never have when it pastes: this speaks to the Wayland
// clipboard itself, which native and X applications both read.
//
// Thread contract: that of Clipboard (any thread; the work is done by the main loop).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/base/served_reads.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/linux/wayland/wayland_protocols.h"

namespace kivo::linux_desktop {

class WaylandClipboard final : public Clipboard {
 public:
  // Takes over a connection whose compositor offers the data-control protocol and a seat;
  // nothing when it does not.
  static std::unique_ptr<WaylandClipboard> on(std::unique_ptr<WaylandConnection> connection);
  ~WaylandClipboard() override;

  bool write_text(std::string_view text) override;
  // Offers `kTransientHint` beside the text types.
  bool write_transient_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
  // The primary selection, where the compositor offers it (data-control version 2); nothing
  // elsewhere.
  std::optional<std::string> read_selected_text() override;
  // The compositor asks Kivo's source for the text on behalf of each application that pastes.
  std::optional<uint64_t> reads_served() override { return reads_.value(); }
  bool wait_for_read_past(uint64_t count, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) override {
    return reads_.wait_past(count, deadline, std::move(stop));
  }

 private:
  explicit WaylandClipboard(std::unique_ptr<WaylandConnection> connection);
  bool offer(std::string_view text, bool transient);
  // Main thread.
  bool offer_text(std::string text, bool transient);
  void request_text(bool primary, std::function<void(std::optional<std::string>)> done);
  // Destroys every offer but the clipboard's and the primary selection's.
  void forget_stale_offers();

  static const protocol::DataControlDeviceListener device_listener;
  static const protocol::DataControlSourceListener source_listener;
  static const protocol::DataControlOfferListener offer_listener;

  std::unique_ptr<WaylandConnection> connection_;
  protocol::DataControlManager* manager_ = nullptr;
  protocol::DataControlDevice* device_ = nullptr;
  // Offers the compositor announced, with their mime types; one of them is the clipboard.
  std::map<protocol::DataControlOffer*, std::vector<std::string>> offers_;
  protocol::DataControlOffer* selection_ = nullptr;
  protocol::DataControlOffer* primary_ = nullptr;
  // Kivo's texts, each offered until the compositor cancels its source (another client took
  // the clipboard); the newest is the clipboard's while it lives.
  std::map<protocol::DataControlSource*, std::string> sources_;
  protocol::DataControlSource* newest_ = nullptr;
  ServedReads reads_;
};

// The mime type to ask an offer for, among those it has: UTF-8 text first; nothing when it
// holds no text.
std::optional<std::string> text_mime_type(const std::vector<std::string>& offered);

}  // namespace kivo::linux_desktop

#pragma once
// What sway's IPC says, read without the desktop's libraries (the fuzz targets build it alone):
// the i3-ipc message framing, and the window with the keyboard focus in a GET_TREE answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::linux_desktop {

// Message types of the i3-ipc protocol that sway speaks.
inline constexpr uint32_t kSwayGetTree = 4;
// "i3-ipc", the payload's length and the message type, both in the machine's byte order.
inline constexpr std::size_t kSwayHeaderSize = 14;

std::string sway_message(uint32_t type, std::string_view payload);

struct SwayHeader {
  uint32_t length = 0, type = 0;
};
// The header at the start of an answer; nothing when the bytes are not one.
std::optional<SwayHeader> read_sway_header(std::string_view bytes);

// The focused window: a Wayland application's id (app_id), or an X window's class and instance
// (XWayland).
struct FocusedWindow {
  std::string id;
  std::string instance;
  bool operator==(const FocusedWindow&) const = default;
};

// The window holding the keyboard focus in a GET_TREE answer; nothing when the focus is on no
// window (an empty workspace, a container), when that window belongs to the process `own_pid`,
// or when the text is not such a tree.
std::optional<FocusedWindow> focused_window(std::string_view tree, long own_pid);

// The window holding the keyboard focus in a GET_TREE answer by sway's id for it, which is its
// own for as long as it lives (Kivo's own windows included); "" when the focus is on no window
// (an empty workspace); nothing when the text is not such a tree or that window has no id.
std::optional<std::string> focused_container(std::string_view tree);

}  // namespace kivo::linux_desktop

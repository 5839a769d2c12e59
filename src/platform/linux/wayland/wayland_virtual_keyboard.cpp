#include "platform/linux/wayland/wayland_virtual_keyboard.h"

#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kivo::linux_desktop {

namespace {

// Key codes on the evdev scale: the xkb code less 8.
constexpr uint32_t kEvdevOffset = 8;
// Where no key of the keymap types the letter (a layout without Latin letters), applications
// match shortcuts by the physical key: the letter's place on a US keyboard.
constexpr uint32_t kEvdevLeftControl = 29, kEvdevLeftShift = 42, kEvdevC = 46, kEvdevV = 47;

std::optional<uint32_t> us_position(char c) {
  if (c == 'c') return kEvdevC;
  if (c == 'v') return kEvdevV;
  return std::nullopt;
}

// The keymap in the form the compositor reads: its text, NUL-terminated, in a sealed-off
// in-memory file. Nothing when it cannot be made.
std::optional<std::pair<int, uint32_t>> keymap_file(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return std::nullopt;
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("kivo-keymap", MFD_CLOEXEC);
  bool written = fd >= 0;
  for (std::size_t done = 0; written && done < size;) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  std::free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  return std::pair{fd, static_cast<uint32_t>(size)};
}

uint32_t now_ms() { return static_cast<uint32_t>(g_get_monotonic_time() / 1000); }

}  // namespace

std::optional<uint32_t> evdev_code_for(xkb_keymap* keymap, xkb_keysym_t keysym) {
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap), last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = first; code <= last && code >= first; ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    if (n == 1 && syms[0] == keysym && code >= kEvdevOffset) return code - kEvdevOffset;
  }
  return std::nullopt;
}

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::on(std::unique_ptr<WaylandConnection> connection) {
  if (!connection || !connection->offers(protocol::virtual_keyboard_manager_interface.name) || !connection->seat())
    return nullptr;
  std::unique_ptr<WaylandVirtualKeyboard> keyboard(new WaylandVirtualKeyboard(std::move(connection)));
  if (!keyboard->manager_ || !keyboard->keymap_ || !keyboard->make_keyboard()) return nullptr;
  return keyboard;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::unique_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
  manager_ = connection_->bind(protocol::virtual_keyboard_manager_interface, 1);
  // The layout the desktop's defaults name (XKB_DEFAULT_LAYOUT and the others, else US English):
  // the keys are looked up in the same keymap the compositor is given, so they agree.
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keymap_ = xkb_ ? xkb_keymap_new_from_names(xkb_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap_) return;
  control_key_ = evdev_code_for(keymap_, XKB_KEY_Control_L).value_or(kEvdevLeftControl);
  const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CTRL);
  control_mask_ = control == XKB_MOD_INVALID ? 0 : 1u << control;
  shift_key_ = evdev_code_for(keymap_, XKB_KEY_Shift_L).value_or(kEvdevLeftShift);
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  shift_mask_ = shift == XKB_MOD_INVALID ? 0 : 1u << shift;
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  if (keyboard_) protocol::destroy_virtual_keyboard(keyboard_);
  if (manager_) protocol::destroy_virtual_keyboard_manager(manager_);
  if (connection_) connection_->flush();
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

bool WaylandVirtualKeyboard::accessibility_trusted(bool) { return connection_->ok(); }

bool WaylandVirtualKeyboard::make_keyboard() {
  const auto file = keymap_file(keymap_);
  if (!file) return false;
  keyboard_ = protocol::create_virtual_keyboard(manager_, connection_->seat());
  // The request carries a copy of the descriptor: ours can go at once.
  protocol::virtual_keyboard_keymap(keyboard_, protocol::kKeymapFormatXkbV1, file->first, file->second);
  close(file->first);
  return connection_->roundtrip();
}

bool WaylandVirtualKeyboard::key(uint32_t code, uint32_t state) {
  protocol::virtual_keyboard_key(keyboard_, now_ms(), code, state);
  return connection_->roundtrip();
}

bool WaylandVirtualKeyboard::modifiers(uint32_t depressed) {
  protocol::virtual_keyboard_modifiers(keyboard_, depressed, 0, 0, 0);
  return connection_->roundtrip();
}

void WaylandVirtualKeyboard::post_shortcut(char c, bool shift, std::function<void(bool)> done) {
  const char32_t letter = static_cast<unsigned char>(c);
  std::optional<uint32_t> code = evdev_code_for(keymap_, xkb_utf32_to_keysym(letter));
  if (!code) code = us_position(c);
  if (!code || !accessibility_trusted(false)) {
    done(false);
    return;
  }
  // Each event reaches the compositor, and is handled there, before the next one leaves: the
  // application sees Control (and Shift) down, the key down and up, then the modifiers up, in
  // that order and at once. The modifiers event states them in full, so the application sees
  // exactly these whatever the user holds on the real keyboard; once the user presses or lets go
  // of a key there, the compositor tells the application that keyboard's modifiers again.
  // Whatever fails, what was pressed is released.
  const uint32_t held = control_mask_ | (shift ? shift_mask_ : 0);
  bool ok = key(control_key_, protocol::kKeyPressed);
  if (shift) ok = ok && key(shift_key_, protocol::kKeyPressed);
  ok = ok && modifiers(held);
  ok = ok && key(*code, protocol::kKeyPressed);
  const bool key_up = key(*code, protocol::kKeyReleased);
  const bool shift_up = !shift || key(shift_key_, protocol::kKeyReleased);
  const bool control_up = key(control_key_, protocol::kKeyReleased);
  const bool cleared = modifiers(0);
  done(ok && key_up && shift_up && control_up && cleared);
}

}  // namespace kivo::linux_desktop

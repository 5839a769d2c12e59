// sway's IPC answers come from another program: the GET_TREE text read for the focused window
// and its id, and the bytes read as a message header. A window found always has a name; a header read back
// from a message of ours gives that message's type and length.

#include <string>

#include "check.h"
#include "platform/linux/wayland/sway_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  if (const auto window = kivo::linux_desktop::focused_window(text, 1234)) {
    FUZZ_CHECK(!window->id.empty());
    // A window named is a window with the focus: it has an id or cannot say, never "no window".
    FUZZ_CHECK(kivo::linux_desktop::focused_container(text) != std::optional<std::string>(""));
  }

  if (const auto header = kivo::linux_desktop::read_sway_header(text)) {
    const std::string again =
        kivo::linux_desktop::sway_message(header->type, text.substr(kivo::linux_desktop::kSwayHeaderSize));
    const auto reread = kivo::linux_desktop::read_sway_header(again);
    FUZZ_CHECK(reread && reread->type == header->type);
    FUZZ_CHECK(reread->length == size - kivo::linux_desktop::kSwayHeaderSize);
  }
  return 0;
}

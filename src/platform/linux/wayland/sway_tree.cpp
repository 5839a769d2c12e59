/*
 * Builds i3-ipc requests, decodes the header of an answer, and finds the focused window in the
 * JSON tree it carries. Both tree queries parse with exceptions off, so malformed text becomes a
 * discarded value that fails the is_object test. They then share one search for the focused node
 * and one check of its type, and differ in what they report. Nothing is kept between calls.
 */
#include "platform/linux/wayland/sway_tree.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace kivo::linux_desktop {

namespace {

constexpr std::string_view kMagic = "i3-ipc";

// A missing, null or non-string member reads as empty; get<std::string> would throw on the last
// two.
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string sway_message(uint32_t type, std::string_view payload) {
  const auto length = static_cast<uint32_t>(payload.size());
  // Magic (6 bytes), length (4) and type (4) make the 14-byte header; the length counts the
  // payload alone, so an empty one sends 0.
  std::string message(kMagic);
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  message.append(payload);
  return message;
}

std::optional<SwayHeader> read_sway_header(std::string_view bytes) {
  // The size test keeps both copies below in bounds: they end at 6 + 4 + 4 = 14.
  if (bytes.size() < kSwayHeaderSize || !bytes.starts_with(kMagic)) return std::nullopt;
  SwayHeader header;
  std::memcpy(&header.length, bytes.data() + kMagic.size(), sizeof header.length);
  std::memcpy(&header.type, bytes.data() + kMagic.size() + sizeof header.length, sizeof header.type);
  return header;
}

namespace {

// The node holding the keyboard focus; nothing when none does.
const nlohmann::json* focused_node(const nlohmann::json& root) {
  // Walked with a stack of our own: the depth of the text is not ours to trust.
  std::vector<const nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    // The returned pointer leads into the caller's parsed tree and is valid only while that lives.
    if (const auto f = node->find("focused"); f != node->end() && f->is_boolean() && f->get<bool>()) return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
      const auto list = node->find(children);
      if (list == node->end() || !list->is_array()) continue;
      for (const auto& child : *list)
        if (child.is_object()) pending.push_back(&child);
    }
  }
  return nullptr;
}

// A split container is a "con" too, so focused_window still needs an app_id or a class.
bool is_window(const nlohmann::json& node) {
  const std::string type = text_member(node, "type");
  return type == "con" || type == "floating_con";
}

}  // namespace

std::optional<FocusedWindow> focused_window(std::string_view tree, long own_pid) {
  const auto root = nlohmann::json::parse(tree, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  const nlohmann::json* focused = focused_node(root);
  if (!focused || !is_window(*focused)) return std::nullopt;
  if (const auto pid = focused->find("pid");
      pid != focused->end() && pid->is_number_integer() && pid->get<long long>() == static_cast<long long>(own_pid))
    return std::nullopt;
  // XWayland windows have a null app_id, which reads as empty and falls through to the X
  // properties.
  if (std::string app_id = text_member(*focused, "app_id"); !app_id.empty()) return FocusedWindow{app_id, app_id};
  if (const auto x = focused->find("window_properties"); x != focused->end() && x->is_object()) {
    std::string klass = text_member(*x, "class");
    if (!klass.empty()) return FocusedWindow{std::move(klass), text_member(*x, "instance")};
  }
  return std::nullopt;
}

std::optional<std::string> focused_container(std::string_view tree) {
  const auto root = nlohmann::json::parse(tree, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  const nlohmann::json* focused = focused_node(root);
  // An object without any focused node, such as {}, also gives "".
  if (!focused || !is_window(*focused)) return std::string();
  const auto id = focused->find("id");
  if (id == focused->end() || !id->is_number_integer()) return std::nullopt;
  return std::to_string(id->get<long long>());
}

}  // namespace kivo::linux_desktop

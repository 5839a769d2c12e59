#include <gtest/gtest.h>

#include <map>

#include "platform/linux/wayland/sway_tree.h"

namespace kivo::linux_desktop {
namespace {

// A tree as sway's GET_TREE gives it, cut to what matters: outputs, workspaces, a tiled
// Wayland window, a floating X window; `focused` says which node has the focus.
std::string tree(const std::string& focused) {
  // sway numbers its nodes
  const std::map<std::string, int> ids = {{"root", 1},   {"HEADLESS-1", 2}, {"1", 3},
                                          {"editor", 4}, {"xterm", 5},      {"2", 6}};
  const auto node = [&](const std::string& name, const std::string& rest) {
    return R"({"id": )" + std::to_string(ids.at(name)) + R"(, "name": ")" + name + R"(", "focused": )" +
           (name == focused ? "true" : "false") + ", " + rest + "}";
  };
  return node(
      "root",
      R"("type": "root", "nodes": [)" +
          node(
              "HEADLESS-1",
              R"("type": "output", "nodes": [)" +
                  node(
                      "1",
                      R"("type": "workspace", "nodes": [)" +
                          node(
                              "editor",
                              R"("type": "con", "pid": 41, "app_id": "org.gnome.TextEditor", "window_properties": null)") +
                          R"(], "floating_nodes": [)" +
                          node(
                              "xterm",
                              R"("type": "floating_con", "pid": 42, "app_id": null, "window": 6291459, "window_properties": {"class": "XTerm", "instance": "xterm", "title": "xterm"})") +
                          "]") +
                  "," + node("2", R"("type": "workspace", "nodes": [], "floating_nodes": [])") + "]") +
          "]");
}

TEST(SwayTree, TheFocusedWindowOrNothing) {
  const struct {
    std::string focused;
    long own_pid;
    std::optional<FocusedWindow> expected;
  } cases[] = {
      {"editor", 7, FocusedWindow{"org.gnome.TextEditor", "org.gnome.TextEditor"}},  // a Wayland window
      {"xterm", 7, FocusedWindow{"XTerm", "xterm"}},                                 // an X window
      {"2", 7, std::nullopt},                                                        // an empty workspace
      {"HEADLESS-1", 7, std::nullopt},                                               // an output
      {"editor", 41, std::nullopt},                                                  // Kivo's own window
      {"xterm", 42, std::nullopt},
      {"none", 7, std::nullopt},  // nothing focused at all
  };
  for (const auto& c : cases) EXPECT_EQ(focused_window(tree(c.focused), c.own_pid), c.expected) << c.focused;
}

TEST(SwayTree, WhatIsNotATreeIsNoWindow) {
  for (const char* text : {"", "null", "[]", "{", R"({"focused": true, "type": "con"})",
                           R"({"focused": true, "type": "con", "app_id": 5})",
                           R"({"nodes": [{"focused": "yes", "type": "con", "app_id": "a"}]})",
                           R"({"nodes": {"focused": true, "type": "con", "app_id": "a"}})"})
    EXPECT_EQ(focused_window(text, 1), std::nullopt) << text;
}

// The focused window by sway's id for it, whoever it belongs to; "" for no window; nothing for
// what cannot say.
TEST(SwayTree, TheFocusedContainer) {
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {tree("editor"), "4"},
      {tree("xterm"), "5"},
      {tree("2"), ""},
      {tree("HEADLESS-1"), ""},
      {tree("none"), ""},
      {R"({"nodes": [{"focused": true, "type": "con", "app_id": "a"}]})", std::nullopt},  // no id
      {R"({"nodes": [{"focused": true, "type": "con", "id": "7"}]})", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(focused_container(c.text), c.expected) << c.text;
  EXPECT_NE(focused_container(tree("editor")), focused_container(tree("xterm")));
}

TEST(SwayIpc, MessagesAndHeaders) {
  const std::string message = sway_message(kSwayGetTree, "");
  ASSERT_EQ(message.size(), kSwayHeaderSize);
  EXPECT_TRUE(message.starts_with("i3-ipc"));
  const auto header = read_sway_header(message);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->length, 0u);
  EXPECT_EQ(header->type, kSwayGetTree);
  EXPECT_EQ(read_sway_header(sway_message(1, "workspace 2"))->length, 11u);

  EXPECT_EQ(read_sway_header(message.substr(0, kSwayHeaderSize - 1)), std::nullopt) << "cut short";
  EXPECT_EQ(read_sway_header("i3-ipX" + message.substr(6)), std::nullopt) << "not the magic";
}

}  // namespace
}  // namespace kivo::linux_desktop

#include "lib/delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/fakes.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// The main thread of these tests: a thread that drains the fake shell's queue, as the event
// loop would, unless the test has it "blocked".
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_loop = std::thread([this] {
      while (!stop) {
        if (!blocked) shell.drain();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void TearDown() override { finish_main_thread(); }

  // Ends the main thread and runs here whatever it still had queued: afterwards the test reads
  // what those jobs wrote without racing them.
  void finish_main_thread() {
    stop = true;
    if (main_loop.joinable()) main_loop.join();
    shell.drain();
  }

  testing::FakeShell shell;
  testing::FakeClipboard clipboard;
  testing::FakeKeyboard keyboard;
  TextDelivery delivery{clipboard, keyboard, shell};
  std::atomic<bool> stop{false}, blocked{false};
  std::thread main_loop;
};

TEST_F(DeliveryTest, CapturesTheSelectionAndPutsTheClipboardBack) {
  struct {
    const char* what;
    std::optional<std::string> before;    // the user's clipboard
    std::optional<std::string> copied;    // what the application copies (nothing: no copy)
    std::optional<std::string> expected;  // the selection
    std::string after;                    // the clipboard afterwards
  } cases[] = {
      {"a word", "ancien", "bonjour", "bonjour", "ancien"},
      {"nothing selected", "ancien", std::nullopt, std::nullopt, "ancien"},
      {"spaces only", "ancien", " \n\t\u00a0\u2003", std::nullopt, "ancien"},
      {"surrounding spaces kept", "ancien", "  deux mots \n", "  deux mots \n", "ancien"},
      {"empty clipboard before", std::nullopt, "mot", "mot", ""},
      {"an image before, nothing copied", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard.content = c.before;
    keyboard.on_shortcut = [&](char key) {
      EXPECT_EQ(key, 'c');
      EXPECT_EQ(clipboard.content, std::string(kClipboardMarker)) << "the marker is in place before the copy";
      if (c.copied) clipboard.content = *c.copied;
    };
    clipboard.writes.clear();
    clipboard.transient.clear();
    EXPECT_EQ(delivery.capture_selection(), c.expected);
    EXPECT_EQ(clipboard.content, c.after);
    EXPECT_EQ(clipboard.writes, (std::vector<std::string>{std::string(kClipboardMarker), c.after}));
    EXPECT_EQ(clipboard.transient, (std::vector<bool>{true, true})) << "the marker and the clipboard put back";
  }
  EXPECT_EQ(kClipboardMarker.size(), 10u);
  ASSERT_TRUE(delivery.write_clipboard("résultat"));
  EXPECT_EQ(clipboard.transient.back(), false) << "the delivered text is the user's to keep";
}

TEST_F(DeliveryTest, WithoutPermissionNothingIsTouched) {
  keyboard.trusted = false;
  clipboard.content = "ancien";
  EXPECT_EQ(delivery.capture_selection(), std::nullopt);
  EXPECT_FALSE(delivery.paste_clipboard());
  EXPECT_TRUE(clipboard.writes.empty());
  EXPECT_TRUE(keyboard.posted.empty());
  EXPECT_EQ(keyboard.prompts, 0) << "the checks never prompt";
}

TEST_F(DeliveryTest, CopyShortcutNotPostedPutsTheOldTextBack) {
  clipboard.content = "ancien";
  keyboard.post_succeeds = false;
  EXPECT_EQ(delivery.capture_selection(), std::nullopt);
  EXPECT_EQ(clipboard.content, "ancien");
  EXPECT_EQ(clipboard.writes, (std::vector<std::string>{std::string(kClipboardMarker), "ancien"}));
}

TEST_F(DeliveryTest, PasteSendsControlV) {
  EXPECT_TRUE(delivery.write_clipboard("résultat"));
  EXPECT_TRUE(delivery.paste_clipboard());
  EXPECT_EQ(keyboard.posted, std::vector<char>{'v'});
  EXPECT_EQ(clipboard.content, "résultat") << "the result stays on the clipboard";
}

// Where the desktop tells the clipboard's owner who reads it, a paste is a paste only when the
// application asked for the text after the keystroke; elsewhere the keystroke is all there is.
TEST_F(DeliveryTest, PasteCountsOnlyWhenTheApplicationReadsTheText) {
  enum Read { none, at_keystroke, later_turn };  // the application's read after the keystroke
  struct {
    const char* what;
    std::optional<uint64_t> reads_before;  // nothing: the desktop does not tell
    bool read_before_keystroke;            // a clipboard manager takes a copy as soon as it changes
    Read read_after_keystroke;
    bool pasted;
  } cases[] = {
      {"desktop that does not tell", std::nullopt, false, none, true},
      {"the application reads", 3, false, at_keystroke, true},
      {"the application reads in a later turn of the main loop", 3, false, later_turn, true},
      {"the keystroke ignored", 3, false, none, false},
      {"only a read before the keystroke", 3, true, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeClipboard clip;
    TextDelivery d{clip, keyboard, shell, DeliveryTiming{180ms, 60ms, 2000ms, 300ms}};
    clip.reads = c.reads_before;
    ASSERT_TRUE(d.write_clipboard("résultat"));
    if (c.read_before_keystroke) clip.serve_read();
    keyboard.on_shortcut = [&](char) {
      if (c.read_after_keystroke == at_keystroke) clip.serve_read();
      if (c.read_after_keystroke == later_turn) shell.run_on_main([&] { clip.serve_read(); });
    };
    EXPECT_EQ(d.paste_clipboard(), c.pasted);
  }
  keyboard.on_shortcut = nullptr;
}

// A terminal emulator: its selection is read where it keeps it, without a copy shortcut (which
// would interrupt the program running in it) and without touching the clipboard; it pastes with
// Control+Shift+V.
TEST_F(DeliveryTest, TerminalsAreReadWithoutControlCAndPastedWithShift) {
  struct {
    const char* what;
    std::optional<std::string> selected;
    std::optional<std::string> expected;
  } cases[] = {
      {"a command selected", "  git status\n", "  git status\n"},
      {"nothing selected", std::nullopt, std::nullopt},
      {"blank selection", " \n\t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard.content = "ancien";
    clipboard.selected = c.selected;
    clipboard.writes.clear();
    EXPECT_EQ(delivery.capture_selection(true), c.expected);
    EXPECT_EQ(clipboard.content, "ancien");
    EXPECT_TRUE(clipboard.writes.empty());
  }
  EXPECT_TRUE(keyboard.posted.empty()) << "no copy shortcut";
  EXPECT_TRUE(delivery.paste_clipboard(true));
  EXPECT_TRUE(delivery.paste_clipboard(false));
  EXPECT_EQ(keyboard.posted, (std::vector<char>{'v', 'v'}));
  EXPECT_EQ(keyboard.shifted, (std::vector<bool>{true, false}));
}

// A line break at the end of the text would run the command in a terminal whose shell reads
// pasted text as typed: the terminal is given the text without it, and the clipboard keeps it so.
TEST_F(DeliveryTest, ATerminalIsPastedTheTextWithoutItsFinalLineBreaks) {
  struct {
    std::string text;
    bool terminal;
    std::string pasted;
  } cases[] = {
      {"ls -la\n", true, "ls -la"},
      {"ls -la\r\n", true, "ls -la"},
      {"make\n\n \n\t", true, "make"},
      {"echo a \n", true, "echo a "},
      {"cd /tmp\nls\n", true, "cd /tmp\nls"},
      {"ls -la", true, "ls -la"},
      {"  ls", true, "  ls"},
      {"\n", true, ""},
      {"", true, ""},
      {"Bonjour.\n", false, "Bonjour.\n"},
  };
  std::optional<std::string> read_at_keystroke;
  keyboard.on_shortcut = [&](char) {
    std::lock_guard lock(clipboard.mutex);
    read_at_keystroke = clipboard.content;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + (c.terminal ? " in a terminal" : ""));
    read_at_keystroke.reset();
    ASSERT_TRUE(delivery.write_clipboard(c.text));
    EXPECT_TRUE(delivery.paste_clipboard(c.terminal));
    EXPECT_EQ(read_at_keystroke, c.pasted);
    EXPECT_EQ(clipboard.content, c.pasted) << "what stays on the clipboard";
  }

  // The clipboard refuses the text without the line break: nothing is pasted.
  keyboard.posted.clear();
  ASSERT_TRUE(delivery.write_clipboard("ls -la\n"));
  clipboard.refuse_writes = true;
  EXPECT_FALSE(delivery.paste_clipboard(true));
  EXPECT_TRUE(keyboard.posted.empty());
  keyboard.on_shortcut = nullptr;
}

TEST_F(DeliveryTest, ABlockedMainThreadCountsAsFailureAfterTwoSeconds) {
  blocked = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(delivery.send_command_key('v'));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 2s);
  blocked = false;  // the main thread comes back: the late keystroke is posted but ignored
  finish_main_thread();
  EXPECT_EQ(keyboard.posted, std::vector<char>{'v'});
}

// Quitting: the main thread will never answer again, and the wait for it ends at once rather
// than at its limit (here a minute, which would hold the process up that long): the wait for the
// keystroke's answer, and the wait for the application to read the text pasted.
TEST_F(DeliveryTest, QuittingEndsTheWaitForTheMainThread) {
  struct {
    const char* what;
    bool main_thread_blocked;
    std::function<bool(TextDelivery&)> call;
  } cases[] = {
      {"the keystroke's answer", true, [](TextDelivery& d) { return d.send_command_key('v'); }},
      {"the application's read", false, [](TextDelivery& d) { return d.paste_clipboard(); }},
  };
  // Kept until the main thread has run the keystrokes they queued, which refer to them.
  std::vector<std::unique_ptr<testing::FakeClipboard>> clipboards;
  std::vector<std::unique_ptr<TextDelivery>> deliveries;
  const auto delivery_for = [&](DeliveryTiming timing) -> TextDelivery& {
    auto& clip = *clipboards.emplace_back(std::make_unique<testing::FakeClipboard>());
    clip.reads = 0;  // a desktop that tells the owner of each read; none comes
    return *deliveries.emplace_back(std::make_unique<TextDelivery>(clip, keyboard, shell, timing));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    blocked = c.main_thread_blocked;
    TextDelivery& d = delivery_for(DeliveryTiming{180ms, 60ms, 60s, 60s});
    auto sent = std::async(std::launch::async, [&] { return c.call(d); });
    EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout) << "gave up before quitting";
    d.give_up();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "still waiting for a main thread that has gone";
    EXPECT_FALSE(sent.get());
  }
  blocked = true;
  TextDelivery& late = delivery_for(DeliveryTiming{180ms, 60ms, 60s, 60s});
  late.give_up();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(late.send_command_key('v'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a wait begun after the quit ends at once";
  finish_main_thread();
}

TEST_F(DeliveryTest, RefusedClipboardWriteIsReported) {
  clipboard.refuse_writes = true;
  EXPECT_FALSE(delivery.write_clipboard("x"));
}

}  // namespace
}  // namespace kivo

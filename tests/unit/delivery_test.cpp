#include "lib/delivery.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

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
  struct {
    const char* what;
    std::optional<uint64_t> reads_before;  // nothing: the desktop does not tell
    bool read_before_keystroke;            // a clipboard manager takes a copy as soon as it changes
    bool read_after_keystroke;
    bool pasted;
  } cases[] = {
      {"desktop that does not tell", std::nullopt, false, false, true},
      {"the application reads", 3, false, true, true},
      {"the keystroke ignored", 3, false, false, false},
      {"only a read before the keystroke", 3, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeClipboard clip;
    TextDelivery d{clip, keyboard, shell, DeliveryTiming{180ms, 60ms, 2000ms, 300ms}};
    clip.reads = c.reads_before;
    ASSERT_TRUE(d.write_clipboard("résultat"));
    if (c.read_before_keystroke) *clip.reads += 1;
    keyboard.on_shortcut = [&](char) {
      std::lock_guard lock(clip.mutex);
      if (c.read_after_keystroke) *clip.reads += 1;
    };
    EXPECT_EQ(d.paste_clipboard(), c.pasted);
  }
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

// Quitting: the main thread will never answer again, and the keystroke's wait ends at once
// rather than at its limit (here a minute, which would hold the process up that long).
TEST_F(DeliveryTest, QuittingEndsTheWaitForTheMainThread) {
  blocked = true;
  std::atomic<bool> quitting{false};
  TextDelivery d{clipboard, keyboard, shell, DeliveryTiming{180ms, 60ms, 60s, 300ms}};
  d.give_up_when([&] { return quitting.load(); });
  auto sent = std::async(std::launch::async, [&] { return d.send_command_key('v'); });
  EXPECT_EQ(sent.wait_for(100ms), std::future_status::timeout) << "gave up before quitting";
  quitting = true;
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "still waiting for a main thread that has gone";
  EXPECT_FALSE(sent.get());
  finish_main_thread();  // the keystroke still queued refers to this delivery
}

TEST_F(DeliveryTest, RefusedClipboardWriteIsReported) {
  clipboard.refuse_writes = true;
  EXPECT_FALSE(delivery.write_clipboard("x"));
}

}  // namespace
}  // namespace kivo

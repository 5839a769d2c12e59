#pragma once
// Fakes of the platform services: they record what the core asked of the desktop.

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/app.h"
#include "platform/clipboard.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "support/fake_audio.h"

namespace kivo::testing {

class FakeShell final : public Shell {
 public:
  struct Emitted {
    std::string window, event, payload;
  };

  std::expected<int, std::string> run(const std::vector<WindowSpec>& windows, ShellHooks h) override {
    if (build_failure) return std::unexpected(*build_failure);
    specs = windows;
    hooks = std::move(h);
    for (const auto& w : windows)
      if (w.visible) shown.insert(w.label);
    return 0;
  }
  bool overlay_takes_clicks() const override { return takes_clicks; }
  bool exists(std::string_view label) const override {
    for (const auto& s : specs)
      if (s.label == label) return true;
    return false;
  }
  void show(std::string_view label) override { log("show " + std::string(label)), shown.insert(std::string(label)); }
  void hide(std::string_view label) override { log("hide " + std::string(label)), shown.erase(std::string(label)); }
  void focus(std::string_view label) override { log("focus " + std::string(label)); }
  void move(std::string_view label, int x, int y) override {
    log("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_ignore_mouse(std::string_view label, bool ignore) override {
    log("ignore-mouse " + std::string(label) + (ignore ? " on" : " off"));
  }
  void set_drawn_area(std::string_view label, std::optional<DrawnArea> area) override {
    log("drawn " + std::string(label) + " " +
        (area ? std::to_string(area->x) + "," + std::to_string(area->y) + " " + std::to_string(area->width) + "x" +
                    std::to_string(area->height) + " r" + std::to_string(area->bottom_radius)
              : std::string("nothing")));
  }
  void open_remote_window(const WindowSpec& spec, const std::string& url) override {
    if (exists(spec.label)) {
      log("show " + spec.label), log("focus " + spec.label);
      return;
    }
    specs.push_back(spec);
    shown.insert(spec.label);
    log("open " + spec.label + " " + url);
  }
  std::expected<void, Failure> create_tray(const TraySpec& spec,
                                           std::function<void(std::string_view)> on_item) override {
    if (tray_failure) return std::unexpected(*tray_failure);
    tray = spec;
    on_tray_item = std::move(on_item);
    return {};
  }
  void reload(std::string_view label) override { log("reload " + std::string(label)); }
  void emit(std::string_view label, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(label), std::string(event), payload});
  }
  void run_on_main(std::function<void()> job) override {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(job));
  }
  void set_presence(Presence p) override { log(p == Presence::windowed ? "presence windowed" : "presence tray_only"); }
  void exit(int status) override { exit_status = status; }

  // Runs the jobs queued for the main thread, as the event loop would.
  void drain() {
    // Loops because a job may queue another: if A queues B, the first pass runs A, the second runs
    // B and the third finds nothing and returns. A job that always queues itself again would keep
    // this from ending.
    for (;;) {
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex);
        // The jobs are taken out under the lock but run without it, since a job that calls
        // run_on_main would otherwise deadlock on the same mutex.
        jobs.swap(queued);
      }
      if (jobs.empty()) return;
      for (auto& j : jobs) j();
    }
  }
  // How many jobs wait for the main thread.
  std::size_t pending() {
    std::lock_guard lock(mutex);
    return queued.size();
  }

  std::optional<std::string> build_failure;
  bool takes_clicks = false;  // as a Wayland session's X server does
  std::optional<Failure> tray_failure;
  std::optional<TraySpec> tray;
  std::function<void(std::string_view)> on_tray_item;
  std::vector<WindowSpec> specs;
  ShellHooks hooks;
  std::set<std::string> shown;
  std::vector<std::string> calls;
  std::vector<Emitted> emitted;
  std::optional<int> exit_status;

 private:
  void log(std::string call) { calls.push_back(std::move(call)); }
  std::mutex mutex;
  std::vector<std::function<void()>> queued;
};

class FakeSystem final : public System {
 public:
  explicit FakeSystem(std::optional<std::filesystem::path> base) : base_(std::move(base)) {}
  // Without a base the system has no data directory to offer. The path is only composed here; the
  // directory is not created.
  std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) const override {
    if (!base_) return std::nullopt;
    return *base_ / std::string(app_id);
  }
  std::optional<std::filesystem::path> executable_path() const override { return exe; }
  std::optional<std::filesystem::path> exe = "/usr/bin/kivo";

 private:
  std::optional<std::filesystem::path> base_;
};

class FakeCredentials final : public Credentials {
 public:
  TokenRead read_token() override {
    std::unique_lock lock(mutex);
    ++reads;
    answering.wait(lock, [&] { return !held; });
    if (read_failure) return std::unexpected(*read_failure);
    if (!token || token->empty()) return std::nullopt;
    return token;
  }
  // While held, reads wait: a store that does not answer.
  void hold_reads(bool hold) {
    {
      std::lock_guard lock(mutex);
      held = hold;
    }
    answering.notify_all();
  }
  std::expected<void, Failure> store_token(std::string_view t) override {
    std::lock_guard lock(mutex);
    if (store_failure) return std::unexpected(*store_failure);
    token = std::string(t);
    return {};
  }
  void delete_token() override {
    std::lock_guard lock(mutex);
    token.reset();
    ++deletes;
  }

  std::mutex mutex;
  std::condition_variable answering;
  bool held = false;
  std::optional<std::string> token;
  std::optional<Failure> store_failure;
  std::optional<Failure> read_failure;  // a store that keeps its token locked
  int reads = 0, deletes = 0;
};

class FakeClipboard final : public Clipboard {
 public:
  bool write_text(std::string_view text) override { return write(text, false); }
  bool write_transient_text(std::string_view text) override { return write(text, true); }
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex);
    return content;
  }
  std::optional<std::string> read_selected_text() override {
    std::lock_guard lock(mutex);
    return selected;
  }
  std::optional<uint64_t> reads_served() override {
    std::lock_guard lock(mutex);
    return reads;
  }
  bool wait_for_read_past(uint64_t count, std::chrono::steady_clock::time_point deadline,
                          std::stop_token stop) override {
    std::unique_lock lock(mutex);
    return served.wait_until(lock, stop, deadline, [&] { return reads && *reads > count; });
  }
  // An application asks for the text (on a desktop that tells: `reads` holds a count). Told
  // under the lock, so that a waiter it wakes may destroy the clipboard as soon as it returns.
  void serve_read() {
    std::lock_guard lock(mutex);
    *reads += 1;
    served.notify_all();
  }
  std::mutex mutex;
  std::condition_variable_any served;
  std::optional<std::string> content;   // nothing: empty, or not text (an image)
  std::optional<std::string> selected;  // the desktop's selection (PRIMARY)
  std::optional<uint64_t> reads;        // nothing: a desktop that does not tell the owner
  std::vector<std::string> writes;
  std::vector<bool> transient;  // write by write: marked as no text for a clipboard manager to keep
  bool refuse_writes = false;

 private:
  bool write(std::string_view text, bool passing) {
    std::lock_guard lock(mutex);
    writes.emplace_back(text);
    transient.push_back(passing);
    if (refuse_writes) return false;
    content = std::string(text);
    return true;
  }
};

// Posts "shortcuts" by running what the test says the application in front does with them.
class FakeKeyboard final : public Keyboard {
 public:
  bool accessibility_trusted(bool prompt) override {
    if (prompt) ++prompts;
    return trusted;
  }
  void post_shortcut(char c, bool shift, std::function<void(bool)> done) override {
    posted.push_back(c);
    shifted.push_back(shift);
    // Runs before done, so whatever the application in front does, such as filling the clipboard,
    // has already happened when the caller learns the result. It runs even when post_succeeds is
    // false.
    if (on_shortcut) on_shortcut(c);
    done(post_succeeds);
  }
  bool trusted = true;
  bool post_succeeds = true;
  int prompts = 0;
  std::vector<char> posted;
  std::vector<bool> shifted;  // with Shift, keystroke by keystroke
  std::function<void(char)> on_shortcut;
};

class FakeDesktop final : public Desktop {
 public:
  std::optional<MonitorGeometry> primary_monitor() override { return monitor; }
  std::optional<TopCutoutAreas> main_screen_top_cutout() override { return top_cutout; }
  std::optional<FrontApplication> front_application() override { return front; }
  // The answers in turn, the last one kept once reached; nothing when none is given.
  std::optional<std::string> front_window() override {
    if (windows.empty()) return std::nullopt;
    auto answer = windows.front();
    if (windows.size() > 1) windows.pop_front();
    return answer;
  }
  void open_microphone_settings() override { opened.push_back("microphone"); }
  void open_accessibility_settings() override { opened.push_back("accessibility"); }
  std::optional<MonitorGeometry> monitor = MonitorGeometry{0, 0, 2560, 1600, 2.0};
  std::optional<TopCutoutAreas> top_cutout = TopCutoutAreas{};
  std::optional<FrontApplication> front;
  std::deque<std::optional<std::string>> windows;
  std::vector<std::string> opened;
};

class FakeHotkeys final : public Hotkeys {
 public:
  void set_handler(std::function<void(TriggerEvent)> h) override { handler = std::move(h); }
  void unregister_all() override {
    registered.reset();
    ++unregistrations;
  }
  void register_combination(const Accelerator& a, Registered done) override {
    attempts.push_back(a.code);
    if (answer_later) {
      unanswered.emplace_back(a, std::move(done));
      return;
    }
    answer(a, done);
  }
  // Answers the oldest request left unanswered, as a desktop that asked the user would.
  void answer_next() {
    auto [a, done] = std::move(unanswered.front());
    unanswered.erase(unanswered.begin());
    answer(a, done);
  }
  std::function<void(TriggerEvent)> handler;
  std::optional<Accelerator> registered;
  std::set<std::string> taken;  // codes another application holds
  std::vector<std::string> attempts;
  int unregistrations = 0;
  bool answer_later = false;  // a desktop that asks the user first: answered by answer_next()
  std::vector<std::pair<Accelerator, Registered>> unanswered;

 private:
  void answer(const Accelerator& a, const Registered& done) {
    // Checked when the answer is given, not when the request came, so a test can change taken in
    // between. A refusal leaves the earlier registration untouched.
    if (taken.contains(a.code)) {
      done(std::unexpected(Failure{kCombinationTaken, "another client holds " + a.code}));
      return;
    }
    // Set before done runs, so the callback already sees the new combination, which replaces the
    // previous one.
    registered = a;
    done({});
  }
};

// `hear` is a key moving on the desktop: as the real monitors do from their reading thread, the
// event is queued for the main thread, whose turn (`FakeShell::drain`) hands it to the sink.
class FakeKeyMonitor final : public KeyMonitor {
 public:
  explicit FakeKeyMonitor(FakeShell& main) : main_(main) {}
  bool start(std::function<void(const KeyEvent&)> s) override {
    ++starts;
    sink = std::move(s);
    return true;
  }
  void hear(const KeyEvent& event) {
    main_.run_on_main([this, event] { sink(event); });
  }
  std::function<void(const KeyEvent&)> sink;
  int starts = 0;

 private:
  FakeShell& main_;
};

class FakeLoginItem final : public LoginItem {
 public:
  void enable() override { calls.push_back("enable"); }
  void disable() override { calls.push_back("disable"); }
  std::vector<std::string> calls;
};

// A fresh directory under the test's temporary root, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer; the
    // pattern holds the final path afterwards.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every desktop service as a fake, over a fresh data directory; test fixtures inherit it.
struct FakePlatform {
  TempDir tmp;
  FakeShell shell;
  FakeSystem system{tmp.path()};
  FakeCredentials credentials;
  FakeClipboard clipboard;
  FakeKeyboard keyboard;
  FakeDesktop desktop;
  FakeAudio audio;
  FakeHotkeys hotkeys;
  FakeKeyMonitor key_monitor{shell};
  FakeLoginItem login_item;

  Platform platform() { return platform(credentials); }
  // Lets a test put its own credential store among the fakes. The fakes that hold a mutex cannot
  // be copied, so the result refers to these members and must not outlive this object.
  Platform platform(Credentials& store) {
    return {shell, system, store, clipboard, keyboard, desktop, audio, hotkeys, key_monitor, login_item};
  }
};

}  // namespace kivo::testing

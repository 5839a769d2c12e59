#pragma once
// What happens on a key press: the dictation controller. Trigger events come in (from the key
// combination or the lone key); one recording and one processing task at a time go out, and the
// text the server returns is delivered where the user's cursor is.
//
// Thread contract: the trigger handlers run on the main thread and never wait for anything but
// the microphone opening or closing; processing runs on a worker of its own (never behind the
// commands, which may each wait minutes for the network), which reads the selection and pastes
// itself, waiting for the main thread's answer to each keystroke; what runs beside it (the
// session token read ahead, the kept files' writing, the slow-answer timer) on the blocking
// pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "api/server.h"
#include "lib/delivery.h"
#include "lib/history.h"
#include "lib/kept.h"
#include "lib/pages.h"
#include "lib/shared.h"
#include "lib/task_pool.h"
#include "platform/audio.h"
#include "platform/credentials.h"
#include "platform/desktop.h"
#include "recorder/state.h"

namespace kivo {

struct ControllerTiming {
  float min_duration = 0.4f;                    // seconds; shorter recordings are dropped
  std::chrono::milliseconds slow_answer{2200};  // then `kDraftingText`
  // Longest wait for the trigger to be let go before the selection's copy keystroke.
  std::chrono::milliseconds trigger_release{1000};
};

// What the end of a recording hands to its processing task.
struct ProcessingJob {
  std::vector<uint8_t> wav;
  int64_t at = 0;  // when it was recorded: its release, milliseconds since 1970
  std::optional<std::string> app;
  std::string media_type;
  bool paste = true;
  bool terminal = false;                // the application in front is a terminal emulator
  std::shared_future<TokenRead> token;  // the session token, read while the user spoke
  // The window in front when the recording ended (`Desktop::front_window`): the text is pasted
  // only while that window is still in front. Nothing: the desktop cannot tell.
  std::shared_future<std::optional<std::string>> front_window;
};

// The services a dictation goes through, from the microphone to the history.
struct DictationServices {
  Desktop& desktop;
  AudioInput& audio;
  Credentials& credentials;
  const api::ServerClient& server;
  TextDelivery& delivery;
  const HistoryStore& history;
  Pages& pages;
  TaskPool& worker;         // the processing of a recording, one at a time; nothing else runs there
  TaskPool& blocking_pool;  // waits that must not hold up the processing
  KeptStore& kept;          // every dictation, from its upload until its text is delivered
  // The server refused the session token: the account is forgotten here as a sign-out does,
  // and the user asked to sign in again with `failure`'s text. Called on the processing worker.
  std::function<void(const Failure& failure)> session_refused;
};

class DictationController {
 public:
  DictationController(DictationServices services, Shared& shared, ControllerTiming timing);

  // Trigger events. Main thread.
  void on_trigger_pressed();
  void on_trigger_released();
  void on_trigger_cancelled();
  // Starts a recording when none runs and ends the one running otherwise, whatever the mode:
  // for desktops that can report only a press. Main thread.
  void on_toggle();

  // Whether a dictation is being processed: from the release that ended its recording to its
  // delivery. Any thread.
  bool busy() const { return busy_.load(); }

  // The application is quitting: a recording still running is closed and thrown away, and a
  // processing waiting for the trigger's release waits no more. What is being processed ends
  // on its own without delivering (`Shared::quitting`). Main thread.
  void discard_recording();

  // Sends a kept dictation again, as it first went out, with the session token read now. It
  // counts as a dictation being processed: refused (with a French text) while one is, and
  // presses are refused while it runs. On success its text is copied (the place it was dictated
  // into is gone) and it joins the history; on failure it stays kept with the new failure's
  // text. Main thread; `reply` is answered from the worker.
  void retry_kept(std::string id, Reply reply);

  // Remembers a delivered dictation, newest first, and tells the main window. Any thread.
  void append_history(std::optional<int64_t> id, std::string text, std::string title, std::string mode,
                      std::optional<std::string> app, int64_t at = now_ms());

 private:
  void begin_dictation();
  void end_dictation();
  // Starts reading the session token on the blocking pool; `token_ahead_` will hold it.
  void read_token_ahead();
  void trigger_went_up();
  void wait_for_trigger_release();
  void process_dictation(ProcessingJob job);
  void process_retry(const std::string& id, const Reply& reply);
  // What follows a failed upload of a kept dictation (`kept`: whether its files exist): the
  // failure's text recorded with it, the island told, a refused session forgotten.
  void kept_failed(const std::string& id, bool kept, const Failure& failure);
  TokenRead session_token(const ProcessingJob& job);
  // What the paste asks on the main thread before its keystroke; nothing to ask where the
  // desktop could not tell which window was in front at the release.
  std::function<bool()> still_in_front(const ProcessingJob& job);

  DictationServices services_;
  Shared& shared_;
  ControllerTiming timing_;
  // Held across the whole start and the whole stop of a recording, never across a network call.
  Locked<RecorderState> recorder_;
  Locked<std::optional<FrontApplication>> front_app_;
  std::shared_future<TokenRead> token_ahead_;  // main thread only
  std::atomic<bool> busy_{false};              // one dictation is being processed
  // Whether the trigger is down, from a press to its release or a cancel: a held key repeats,
  // and its repeats are not presses. Processing may wait for the release.
  std::mutex trigger_mutex_;
  std::condition_variable trigger_up_;
  bool trigger_down_ = false;
};

}  // namespace kivo

// The dictation controller: trigger events in, one recording and one processing task at a
// time out. Trigger handlers run on the main thread; processing runs on the task pool.
#include <condition_variable>
#include <future>

#include "lib/app.h"
#include "recorder/recorder.h"

namespace kivo {

namespace {

// Any mode other than exactly "toggle" counts as hold-to-talk.
bool toggle_mode(const Settings& s) { return s.mode == "toggle"; }

// The "Rédaction…" status, unless the answer came first.
struct SlowAnswerTimer {
  std::mutex mutex;
  std::condition_variable wake;
  bool aborted = false;
};

}  // namespace

// In toggle mode a press ends a running recording and otherwise starts one; in hold mode it only
// starts. The lock is released before `end_dictation`, which takes it again.
void App::on_trigger_pressed() {
  if (toggle_mode(shared_.settings.copy())) {
    bool recording;
    {
      std::lock_guard lock(shared_.recorder.mutex);
      recording = shared_.recorder.value.stop.has_value();
    }
    if (recording) return end_dictation();
  }
  begin_dictation();
}

void App::on_trigger_released() {
  if (toggle_mode(shared_.settings.copy())) return;
  end_dictation();
}

void App::on_trigger_cancelled() {
  std::optional<Recording> discarded;
  {
    std::lock_guard lock(shared_.recorder.mutex);
    discarded = stop_recording(shared_.recorder.value);
  }
  // The island goes idle only if a recording was dropped, so a stray cancel does not wipe the
  // status of a dictation being processed.
  if (discarded) set_island_status("idle");
}

void App::begin_dictation() {
  if (shared_.busy.load()) return;
  {
    std::lock_guard lock(shared_.recorder.mutex);
    if (shared_.recorder.value.stop) return;
  }
  if (!signed_in()) {
    set_island_status("error", "Connecte-toi d'abord");
    show_main();
    return;
  }
  // Noted before recording starts, so the dictation is tied to the application the user was in
  // when it began, even if the focus moves later.
  shared_.front_app.replace(platform_.desktop.front_application_name());

  std::expected<void, std::string> started;
  {
    std::lock_guard lock(shared_.recorder.mutex);
    // Checked again because the lock was released since the first look; a recording started in
    // between counts as success and is not started twice.
    if (shared_.recorder.value.stop) {
      started = {};
    } else {
      // Blocks until the microphone is open or has failed.
      started = start_recording(shared_.recorder.value, platform_.audio, [this](float level) { send_level(level); });
    }
  }
  if (started) set_island_status("listening");
  else set_island_status("error", started.error());
}

void App::end_dictation() {
  std::optional<Recording> recording;
  {
    std::lock_guard lock(shared_.recorder.mutex);
    recording = stop_recording(shared_.recorder.value);
  }
  // Nothing is running when the start was refused or a cancel came first, so a late release ends
  // here.
  if (!recording) return;
  if (recording->duration < timing_.min_duration) {
    set_island_status("idle");
    return;
  }
  // Held by pointer so the job stays copyable without copying the audio, and so the lambda can
  // move the contents out.
  auto job = std::make_shared<ProcessingJob>(ProcessingJob{std::move(recording->wav), shared_.front_app.copy(),
                                                           "audio/wav", true});
  async_pool_->submit([this, job] { process_dictation(std::move(*job)); });
}

void App::process_dictation(ProcessingJob job) {
  // Test and set in one step: of two jobs arriving together, one sees false and goes on.
  if (shared_.busy.exchange(true)) return;  // another dictation is being processed: drop this one
  set_island_status("thinking", "Transcription…");

  const Settings settings = shared_.settings.copy();
  std::optional<std::string> selection;
  if (settings.useSelection) selection = run_blocking<std::optional<std::string>>([this] { return delivery_.capture_selection(); }, std::nullopt);

  auto timer = std::make_shared<SlowAnswerTimer>();
  blocking_pool_->submit([this, timer] {
    std::unique_lock lock(timer->mutex);
    // True means the answer came first and there is nothing to show; false means `slow_answer` ran
    // out.
    if (timer->wake.wait_for(lock, timing_.slow_answer, [&] { return timer->aborted; })) return;
    set_island_status("thinking", "Rédaction…");  // under the lock: never after the abort
  });

  const auto token = platform_.credentials.read_token();
  auto result = server_.request_dictation(token, std::as_bytes(std::span(job.wav.data(), job.wav.size())),
                                          job.media_type, job.app, selection);
  {
    // Taking the timer's lock waits out a "Rédaction…" being sent, so the result shown below
    // cannot be overwritten by it.
    std::lock_guard lock(timer->mutex);
    timer->aborted = true;
  }
  timer->wake.notify_all();

  if (!result) {
    set_island_status("error", result.error());
  } else {
    bool pasted = false;
    // Pasting is tried only when the clipboard holds the new text; otherwise it would insert
    // whatever was there before. The history below keeps the text either way.
    if (delivery_.write_clipboard(result->output) && job.paste)
      pasted = run_blocking<bool>([this] { return delivery_.paste_clipboard(); }, false);
    append_history(result->id, result->output, result->title, result->mode, job.app);
    send_island_message(IslandMessage{"done", result->mode == "command" ? result->title : std::string(),
                                      preview_of(result->output), pasted, false, std::nullopt});
  }
  // Cleared last, so `begin_dictation` refuses a new recording until the result has been stored
  // and shown.
  shared_.busy.store(false);
}

// Runs `work` on the blocking pool while the caller waits for its value. Not to be called from
// that pool: if all its threads waited like this, none would be left to run the work.
template <typename T>
T App::run_blocking(std::function<T()> work, T fallback) {
  // `std::promise` can only be moved, so a shared pointer keeps the lambda copyable.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  blocking_pool_->submit([work = std::move(work), promise] { promise->set_value(work()); });
  // A job the pool drops (shutting down) counts as not done.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

}  // namespace kivo

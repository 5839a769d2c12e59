#include "lib/dictation_controller.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <span>
#include <utility>

#include "lib/texts.h"
#include "recorder/recorder.h"

namespace kivo {

namespace {

bool toggle_mode(const Settings& s) { return s.mode == "toggle"; }

// The drafting status (`kDraftingText`), unless the answer came first.
struct SlowAnswerTimer {
  std::mutex mutex;
  std::condition_variable wake;
  bool aborted = false;
};

}  // namespace

DictationController::DictationController(DictationServices services, Shared& shared, ControllerTiming timing)
    : services_(services), shared_(shared), timing_(timing) {}

void DictationController::on_trigger_pressed() {
  {
    std::lock_guard lock(trigger_mutex_);
    if (std::exchange(trigger_down_, true)) return;  // the key repeating while held
  }
  if (toggle_mode(shared_.settings.copy())) {
    bool recording;
    {
      std::lock_guard lock(recorder_.mutex);
      recording = recorder_.value.stop.has_value();
    }
    if (recording) return end_dictation();
  }
  begin_dictation();
}

void DictationController::on_trigger_released() {
  trigger_went_up();
  if (toggle_mode(shared_.settings.copy())) return;
  end_dictation();
}

void DictationController::on_toggle() {
  bool recording;
  {
    std::lock_guard lock(recorder_.mutex);
    recording = recorder_.value.stop.has_value();
  }
  if (recording) end_dictation();
  else begin_dictation();
}

void DictationController::on_trigger_cancelled() {
  trigger_went_up();
  std::optional<Recording> discarded;
  {
    std::lock_guard lock(recorder_.mutex);
    discarded = stop_recording(recorder_.value);
  }
  if (discarded) services_.pages.set_island_status(IslandState::idle);
}

void DictationController::trigger_went_up() {
  {
    std::lock_guard lock(trigger_mutex_);
    trigger_down_ = false;
  }
  trigger_up_.notify_all();
}

// In toggle mode processing starts on the press, while the key is still down: the combination's
// grab would take the copy keystroke for itself, and held modifiers would change it. A release
// that never comes (a missed event) costs the wait, no more.
void DictationController::wait_for_trigger_release() {
  std::unique_lock lock(trigger_mutex_);
  trigger_up_.wait_for(lock, timing_.trigger_release, [this] { return !trigger_down_ || shared_.quitting.load(); });
}

void DictationController::begin_dictation() {
  if (busy_.load()) return;
  {
    std::lock_guard lock(recorder_.mutex);
    if (recorder_.value.stop) return;
  }
  // The session as known in memory: the credential store is a service of its own that can be
  // slow to answer, and a press must open the microphone at once.
  if (!shared_.signed_in.load()) {
    services_.pages.set_island_error(Failure::user_only(kNotSignedInText));
    services_.pages.show_main();
    return;
  }
  std::expected<void, Failure> started;
  bool opened = false;
  {
    std::lock_guard lock(recorder_.mutex);
    if (recorder_.value.stop) {
      started = {};
    } else {
      // The session token is asked for first, before anything else can wait: the credential
      // store answers while the microphone opens and the user speaks, and at the release the
      // upload goes out at once, whatever happened to the store meanwhile.
      read_token_ahead();
      // Blocks until the microphone is open or has failed.
      started =
          start_recording(recorder_.value, services_.audio, [this](float level) { services_.pages.send_level(level); });
      opened = started.has_value();
      if (!opened) token_ahead_ = {};
    }
  }
  // Asked once the microphone runs, so that the desktop's answer delays no audio; the island is
  // shown only after it, so the application in front is still the user's.
  front_app_.replace(services_.desktop.front_application());
  if (!started) return services_.pages.set_island_error(started.error());
  services_.pages.set_island_status(IslandState::listening);
  // While the user speaks, the connection to the server is opened: at the release the upload
  // goes out at once, instead of after the name lookup and the TCP and TLS handshakes.
  if (opened) services_.server.warm_up();
}

void DictationController::read_token_ahead() {
  services_.pages.trace("token asked");
  auto ahead = std::make_shared<std::promise<TokenRead>>();
  token_ahead_ = ahead->get_future().share();
  services_.blocking_pool.submit([this, ahead] {
    auto token = services_.credentials.read_token();
    services_.pages.trace(token && *token ? "token read" : "token not found");
    ahead->set_value(std::move(token));
  });
}

void DictationController::end_dictation() {
  services_.pages.trace("release");
  auto token = std::exchange(token_ahead_, {});
  std::optional<Recording> recording;
  {
    std::lock_guard lock(recorder_.mutex);
    recording = stop_recording(recorder_.value, [this] { services_.pages.trace("drained"); });
  }
  if (!recording) return;
  services_.pages.trace("wav");
  if (recording->duration < timing_.min_duration) {
    services_.pages.set_island_status(IslandState::idle);
    return;
  }
  const std::optional<FrontApplication> front = front_app_.copy();
  auto job = std::make_shared<ProcessingJob>(
      ProcessingJob{std::move(recording->wav), now_ms(), front ? std::optional(front->name) : std::nullopt, "audio/wav",
                    true, front && front->terminal, std::move(token)});
  auto noted = std::make_shared<std::promise<std::optional<std::string>>>();
  job->front_window = noted->get_future().share();
  // Taken here, on the main thread, before the next press can come: that press is refused, and
  // no recording can start only to find another one being processed and be lost.
  busy_.store(true);
  services_.worker.submit([this, job] { process_dictation(std::move(*job)); });
  // The window the user dictated into, noted once the upload is on its way: asking the desktop
  // delays none of it, and the answer is needed only when the text is ready.
  noted->set_value(services_.desktop.front_window());
}

void DictationController::discard_recording() {
  {
    std::lock_guard lock(recorder_.mutex);
    (void)stop_recording(recorder_.value);
  }
  // A processing still waiting for the key to come up waits no more (the lock, taken once, lets
  // no waiter sit between its look at `quitting` and its wait while the wake goes by).
  { std::lock_guard lock(trigger_mutex_); }
  trigger_up_.notify_all();
}

TokenRead DictationController::session_token(const ProcessingJob& job) {
  // After a sign-out during the recording there is no session to send the dictation with.
  if (job.token.valid() && shared_.signed_in.load()) {
    try {
      // A read that found nothing (the store was away) or was refused (locked) is made again:
      // the store may be back, or unlocked by now.
      if (auto token = job.token.get(); token && *token) return token;
    } catch (const std::future_error&) {
      // The read was dropped with its pool (quitting): read now.
    }
  }
  return services_.credentials.read_token();
}

std::function<bool()> DictationController::still_in_front(const ProcessingJob& job) {
  const std::optional<std::string> noted = job.front_window.valid() ? job.front_window.get() : std::nullopt;
  // The desktop could not tell (the portal's keyboard on GNOME and KDE): pasted as ever.
  if (!noted) return {};
  // Another window in front, or none the desktop can name any more: the user moved on while the
  // server worked, and Control+V would land the text where it was never meant to go.
  return [this, noted] { return services_.desktop.front_window() == noted; };
}

void DictationController::process_dictation(ProcessingJob job) {
  Pages& pages = services_.pages;
  pages.trace("worker");
  pages.set_island_status(IslandState::thinking, kTranscribingText);

  const Settings settings = shared_.settings.copy();
  std::optional<std::string> selection;
  if (settings.useSelection) {
    wait_for_trigger_release();
    selection = services_.delivery.capture_selection(job.terminal);
  }

  auto timer = std::make_shared<SlowAnswerTimer>();
  services_.blocking_pool.submit([this, timer] {
    std::unique_lock lock(timer->mutex);
    if (timer->wake.wait_for(lock, timing_.slow_answer, [&] { return timer->aborted; })) return;
    services_.pages.set_island_status(IslandState::thinking, kDraftingText);  // under the lock: never after the abort
  });

  // Kept from its upload until its text is delivered, whatever happens meanwhile (Kivo ending
  // included). Written on the blocking pool once the HTTP library has started on the upload
  // (or at once when nothing went out), so that the disk delays no byte of the request.
  const auto wav = std::make_shared<const std::vector<uint8_t>>(std::move(job.wav));
  const std::string header = api::dictation_context_header(job.app, selection);
  const std::string kept_id = KeptStore::new_id(job.at);
  auto kept_promise = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> kept = kept_promise->get_future().share();
  auto keeping = std::make_shared<std::atomic<bool>>(false);
  const auto start_keeping = [this, kept_promise, wav, kept_id, keeping,
                              context =
                                  KeptContext{job.at, job.app, selection, header, job.media_type, std::nullopt, 0}] {
    if (keeping->exchange(true)) return;
    services_.blocking_pool.submit([this, kept_promise, wav, kept_id, context] {
      kept_promise->set_value(services_.kept.keep(kept_id, context, *wav));
    });
  };
  const auto was_kept = [&kept] {
    try {
      return kept.get();
    } catch (const std::future_error&) {
      return false;  // dropped with its pool: the application is ending
    }
  };

  // Read here, off the main thread, where waiting for the credential store holds up nobody.
  const auto token = session_token(job);
  services_.pages.trace("request");
  // A locked store is said as the store says it: the session is there, signing in again is not
  // what the user has to do.
  auto result = [&]() -> std::expected<api::Dictation, Failure> {
    if (!token) return std::unexpected(token.error());
    return services_.server.request_dictation(*token, std::as_bytes(std::span(wav->data(), wav->size())),
                                              job.media_type, header, start_keeping);
  }();
  start_keeping();
  {
    std::lock_guard lock(timer->mutex);
    timer->aborted = true;
  }
  timer->wake.notify_all();

  // Quitting cut the exchange short, or its answer came too late: the user wants nothing more
  // from this dictation, neither a paste nor a history entry (nor a word on the island: the
  // pages drop whatever comes now). It stays kept, for the next start.
  const auto quitting = [this] { return shared_.quitting.load(); };
  if (quitting()) {
    busy_.store(false);
    return;
  }
  if (!result) {
    kept_failed(kept_id, was_kept(), result.error());
  } else {
    bool pasted = false;
    const bool copied = services_.delivery.write_clipboard(result->output);
    if (copied && job.paste && !quitting())
      pasted = services_.delivery.paste_clipboard(job.terminal, still_in_front(job));
    if (!quitting()) append_history(result->id, result->output, result->title, result->mode, job.app, now_ms());
    pages.send_island_message(IslandMessage{IslandState::done,
                                            result->mode == "command" ? result->title : std::string(),
                                            preview_of(result->output), pasted, false, std::nullopt});
    // Delivered: on the clipboard and in the history. Only once its files are written, so
    // that nothing of it is left behind.
    if (was_kept()) {
      if (copied && !quitting()) services_.kept.remove(kept_id);
      else services_.kept.set_failure(kept_id, kNotCopiedText);
    }
  }
  busy_.store(false);
}

void DictationController::kept_failed(const std::string& id, bool kept, const Failure& failure) {
  if (kept) services_.kept.set_failure(id, failure.user);
  Failure told = failure;
  if (kept) told.user += kKeptAdditionText;
  services_.pages.set_island_error(told);
  if (kept) services_.pages.emit("main", "kept-updated", Json(nullptr));
  if (failure.status == 401 && services_.session_refused) services_.session_refused(failure);
}

void DictationController::retry_kept(std::string id, Reply reply) {
  bool recording;
  {
    std::lock_guard lock(recorder_.mutex);
    recording = recorder_.value.stop.has_value();
  }
  // A recording running, or a dictation being processed (whose `busy_` stays as it is).
  if (recording || busy_.exchange(true)) {
    return reply(std::unexpected(Failure::user_only(kDictationRunningText)));
  }
  services_.worker.submit([this, id = std::move(id), reply = std::move(reply)] { process_retry(id, reply); });
}

void DictationController::process_retry(const std::string& id, const Reply& reply) {
  Pages& pages = services_.pages;
  auto kept = services_.kept.read(id);
  if (!kept) {
    pages.emit("main", "kept-updated", Json(nullptr));
    busy_.store(false);
    return reply(std::unexpected(Failure::user_only(kNoLongerKeptText)));
  }
  services_.kept.set_sending(id, true);
  pages.emit("main", "kept-updated", Json(nullptr));
  pages.set_island_status(IslandState::thinking, kTranscribingText);
  auto& [context, wav] = *kept;
  const auto result = [&]() -> std::expected<api::Dictation, Failure> {
    const TokenRead token = services_.credentials.read_token();
    if (!token) return std::unexpected(token.error());
    return services_.server.request_dictation(*token, std::as_bytes(std::span(wav.data(), wav.size())),
                                              context.media_type, context.header);
  }();
  if (shared_.quitting.load()) {
    busy_.store(false);
    return reply(std::unexpected(Failure::user_only(kQuittingText)));
  }
  if (!result) {
    kept_failed(id, true, result.error());
    busy_.store(false);
    // Its detail went to standard error with the island's word already.
    return reply(std::unexpected(Failure::user_only(result.error().user)));
  }
  // The place it was dictated into is long gone: the text is copied, never pasted.
  const bool copied = services_.delivery.write_clipboard(result->output);
  append_history(result->id, result->output, result->title, result->mode, context.app, context.at);
  pages.send_island_message(IslandMessage{IslandState::done, result->mode == "command" ? result->title : std::string(),
                                          preview_of(result->output), false, false, std::nullopt});
  if (copied) services_.kept.remove(id);
  else services_.kept.set_failure(id, kNotCopiedText);
  pages.emit("main", "kept-updated", Json(nullptr));
  busy_.store(false);
  reply(Json(nullptr));
}

void DictationController::append_history(std::optional<int64_t> id, std::string text, std::string title,
                                         std::string mode, std::optional<std::string> app, int64_t at) {
  services_.history.append_history(Item{id, std::move(text), std::move(title), std::move(mode), std::move(app), at});
  services_.pages.emit("main", "history-updated", Json(nullptr));
}

}  // namespace kivo

#pragma once
// What the application keeps about the recording in progress. The sample buffer and the
// sample-rate cell are shared with the audio thread; everything else belongs to whoever holds
// the lock its owner keeps around it (the dictation controller).

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kivo {

// The mono track of the current or last recording, signed 16-bit, in capture order.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<int16_t> samples;
  // Whether delivered audio is still taken: from the start until the stop has taken the track.
  // The stream closes after that, and whatever it still delivers then is not the recording's.
  bool open = false;
};

struct RecorderState {
  // The sending end of the stop channel, present exactly while a recording runs. Nothing is
  // ever sent on it: dropping it closes the channel, and that tells the audio thread to stop.
  std::optional<std::promise<void>> stop;
  std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
  // Rate in Hz of the device format most recently opened; kept across recordings.
  std::shared_ptr<std::atomic<uint32_t>> sample_rate = std::make_shared<std::atomic<uint32_t>>(16000);
  // The audio thread of the running recording, present exactly while `stop` is.
  std::optional<std::thread> thread;
  // Told by the audio thread once the audio captured before the stop is in the buffer; it
  // closes the stream after that, on its own.
  std::optional<std::future<void>> drained;
  // The audio thread of the last recording, which may still be closing its stream after the
  // stop; the next start waits for it.
  std::optional<std::thread> closing;

  // A recording still running when the state goes (the application quits mid-dictation) is
  // stopped, not left to a thread that would end the process.
  ~RecorderState() {
    stop.reset();
    if (thread && thread->joinable()) thread->join();
    if (closing && closing->joinable()) closing->join();
  }
};

}  // namespace kivo

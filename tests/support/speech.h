#pragma once
// Looking at recorded speech from a test: where a known sentence sits in a recording (read with
// support/wav.h).

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/wav.h"

namespace kivo::testing {

// Linear interpolation: coarse, but keeps speech recognisable to a correlation.
inline Track resampled(const Track& t, uint32_t rate) {
  Track out{rate, {}};
  const double step = double(t.rate) / rate;
  for (double pos = 0; pos + 1 < double(t.samples.size()); pos += step) {
    const auto i = std::size_t(pos);
    const double f = pos - double(i);
    out.samples.push_back(int16_t(std::lround(t.samples[i] * (1 - f) + t.samples[i + 1] * f)));
  }
  return out;
}

// Where `reference` best matches inside `recording` (same rate): the offset of its first sample
// and the normalised correlation there (1 is a perfect copy up to scale). The search also tries
// offsets where the reference runs past the end of the recording, so a cut-off ending is found.
struct Match {
  long offset = 0;
  double correlation = 0.0;
};

inline Match locate(const Track& reference, const Track& recording) {
  const auto& ref = reference.samples;
  const auto& rec = recording.samples;
  auto score = [&](long offset, std::size_t stride) {
    double dot = 0, rec_energy = 0, ref_energy = 0;
    for (std::size_t i = 0; i < ref.size(); i += stride) {
      const long j = offset + long(i);
      if (j < 0 || j >= long(rec.size())) {
        ref_energy += double(ref[i]) * ref[i];
        continue;
      }
      dot += double(ref[i]) * rec[j];
      rec_energy += double(rec[j]) * rec[j];
      ref_energy += double(ref[i]) * ref[i];
    }
    return rec_energy > 0 && ref_energy > 0 ? dot / std::sqrt(rec_energy * ref_energy) : 0.0;
  };
  // Coarse pass on every 8th sample and offset, then every offset around the best.
  Match best;
  const long first = -long(ref.size()) / 2, last = long(rec.size());
  for (long o = first; o < last; o += 8)
    if (double c = score(o, 8); c > best.correlation) best = {o, c};
  Match fine = best;
  for (long o = best.offset - 16; o <= best.offset + 16; ++o)
    if (double c = score(o, 1); c > fine.correlation) fine = {o, c};
  return fine;
}

// Milliseconds of the reference's end that are missing from the recording at `match`.
inline double lost_ms(const Track& reference, const Track& recording, const Match& match) {
  const long end = match.offset + long(reference.samples.size());
  const long missing = end - long(recording.samples.size());
  return missing > 0 ? 1000.0 * double(missing) / recording.rate : 0.0;
}

}  // namespace kivo::testing

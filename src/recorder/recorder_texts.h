#pragma once
// What the user is told when the microphone cannot record, in French; the audio service's own
// description goes in the failure's detail, and where the user can act on it, in the text too.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace kivo {

// The audio service is there but offers no input device.
inline constexpr char kNoMicrophoneText[] = "Aucun micro trouvé.";
// The recorder's own thread could not start, or ended without a word.
inline constexpr char kMicrophoneUnavailableText[] = "Micro indisponible.";
// The device cannot say how it records (`why`, the service's words), or says it records nothing.
inline std::string format_unavailable_text(std::string_view why) { return fill("Micro indisponible : {}", {why}); }
inline std::string empty_format_text(uint32_t rate, uint32_t channels) {
  return fill("Micro indisponible : {} Hz, {} canaux", {std::to_string(rate), std::to_string(channels)});
}
// A sample type the capture cannot convert, by the service's name of it.
inline std::string unsupported_format_text(std::string_view type_name) {
  return fill("Format de micro non géré : {}", {type_name});
}
// The service refused the stream (`why`); `advice` is the desktop's sentence on where to give
// Kivo the microphone or check it.
inline std::string stream_refused_text(std::string_view why, std::string_view advice) {
  return fill("Micro refusé : {}. {}", {why, advice});
}
// The stream opened but would not start.
inline std::string stream_not_started_text(std::string_view why) { return fill("Micro : {}", {why}); }

}  // namespace kivo

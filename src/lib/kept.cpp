/*
 * Keeps each dictation on disk as a pair of files under one id, a JSON context and a WAV
 * recording, until it is removed, pushed out by the cap or set aside. keep writes the recording
 * and then the context, and remove deletes in the opposite order, so the context is what makes a
 * pair count. list and the cap go through scan, read checks a single pair, and both rename damaged
 * pairs out of the way. sending_ holds the ids being uploaded, in memory only, so after a restart
 * a pair without a failure text is listed as interrupted. mutex_ covers the files and that set.
 */
#include "lib/kept.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>
#include <random>

#include "api/json_strict.h"
#include "lib/history.h"
#include "lib/texts.h"

namespace kivo {

namespace {

constexpr std::array<std::string_view, 7> kKeys = {"at",        "app",     "selection", "header",
                                                   "mediaType", "failure", "wavBytes"};

// The characters a context header is made of (base64url): nothing that could end a header line.
bool header_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// No space, semicolon or equals sign gets through, so a type with parameters is refused: audio/wav
// passes, audio/ogg; codecs=opus does not.
bool media_type_text(std::string_view text) {
  return !text.empty() && text.size() <= 100 && std::ranges::all_of(text, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '+' || c == '-';
  });
}

bool read_member(KeptContext& c, std::string_view key, const Json& v) {
  auto optional_text = [&](std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  if (key == "at") {
    auto at = api::as_int64(v);
    if (!at) return false;
    c.at = *at;
    return true;
  }
  if (key == "wavBytes") {
    auto n = api::as_int64(v);
    // 44 bytes is the least looks_like_wav accepts, and the upper bound is the one keep applies.
    // The sign is settled before the cast to unsigned.
    if (!n || *n < 44 || static_cast<uint64_t>(*n) > kKeptWavMax) return false;
    c.wav_bytes = static_cast<uint64_t>(*n);
    return true;
  }
  if (key == "header" || key == "mediaType") {
    if (!v.is_string()) return false;
    std::string text = v.get<std::string>();
    if (key == "header" ? !header_text(text) : !media_type_text(text)) return false;
    (key == "header" ? c.header : c.media_type) = std::move(text);
    return true;
  }
  if (key == "app") return optional_text(c.app);
  if (key == "selection") return optional_text(c.selection);
  if (key == "failure") return optional_text(c.failure);
  return true;  // unknown keys are skipped
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A RIFF WAVE file whose own header agrees with its length.
bool looks_like_wav(std::span<const uint8_t> bytes) {
  // The length test comes first so that the reads up to byte 12 stay inside. The RIFF size leaves
  // out the first eight bytes: a file of 4140 bytes must state 4132.
  if (bytes.size() < 44) return false;
  const auto* p = bytes.data();
  return std::equal(p, p + 4, "RIFF") && std::equal(p + 8, p + 12, "WAVE") && le32(p + 4) == bytes.size() - 8;
}

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<KeptContext> parse_kept_context(std::string_view text) {
  if (text.size() > kKeptContextMax || !is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  OneRecordReader<KeptContext, kKeys.size()> reader(kKeys, read_member);
  if (!reader.read(text)) return std::nullopt;
  for (const char* required : {"at", "header", "mediaType", "wavBytes"})
    if (!reader.seen(required)) return std::nullopt;
  return reader.record;
}

std::string kept_context_text(const KeptContext& c) {
  auto optional_text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["at"] = c.at;
  out["app"] = optional_text(c.app);
  out["selection"] = optional_text(c.selection);
  out["header"] = c.header;
  out["mediaType"] = c.media_type;
  out["failure"] = optional_text(c.failure);
  out["wavBytes"] = c.wav_bytes;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PrintTo(const KeptContext& context, std::ostream* os) { *os << kept_context_text(context); }

bool valid_kept_id(std::string_view id) {
  const auto dash = id.find('-');
  // One to 20 digits, a dash, eight lower-case hexadecimal digits: 1700000000000-0a1b2c3d has its
  // dash at 13 and is 13 + 9 = 22 long. With no slash or dot possible, an accepted id names a file
  // inside the folder.
  if (dash == 0 || dash == std::string_view::npos || dash > 20 || id.size() != dash + 9) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(id.begin(), id.begin() + dash, digit) &&
         std::all_of(id.begin() + dash + 1, id.end(), [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); });
}

KeptStore::KeptStore(std::function<std::optional<std::filesystem::path>()> data_dir) : data_dir_(std::move(data_dir)) {}

std::string KeptStore::new_id(int64_t at) {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  uint32_t n;
  {
    std::lock_guard lock(mutex);
    n = static_cast<uint32_t>(random());
  }
  static constexpr char hex[] = "0123456789abcdef";
  // A negative time becomes 0: its minus sign would put a dash first, which valid_kept_id refuses.
  std::string id = std::to_string(at < 0 ? 0 : at) + "-";
  // Highest four bits first, leading zeros included, so the tail is eight characters long whatever
  // n is: 0xab gives 000000ab.
  for (int shift = 28; shift >= 0; shift -= 4) id += hex[(n >> shift) & 15];
  return id;
}

std::optional<std::filesystem::path> KeptStore::kept_dir() const {
  auto data = data_dir_();
  if (!data || !ensure_directory(*data)) return std::nullopt;
  const auto dir = *data / "kept";
  // Recordings of the user's voice: nobody else on the machine reads them.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  std::error_code ec;
  // EEXIST may mean a plain file of that name. For a folder that was there already, the mode given
  // to mkdir had no effect, hence the chmod after this.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  return dir;
}

bool KeptStore::write_context(const std::filesystem::path& dir, const std::string& id, const KeptContext& context) {
  const std::string text = kept_context_text(context);
  // The same limit as parse_kept_context: a larger file would be written only to be refused, and
  // set aside, at the next reading.
  if (text.size() > kKeptContextMax) {
    failure_line_.report("the context of " + id + " is larger than " + std::to_string(kKeptContextMax) +
                         " bytes: not kept");
    return false;
  }
  if (auto written = write_file_atomically(dir / (id + ".json"), text); !written) {
    failure_line_.report("cannot write " + (dir / (id + ".json")).string() + " (" + written.error() +
                         "): the dictation is not kept");
    return false;
  }
  return true;
}

bool KeptStore::keep(const std::string& id, const KeptContext& context, std::span<const uint8_t> wav) {
  std::lock_guard lock(mutex_);
  const auto dir = kept_dir();
  if (!dir) {
    failure_line_.report("no folder to keep dictations in under the data directory: the dictation is not kept");
    return false;
  }
  if (wav.size() > kKeptWavMax) {
    failure_line_.report("the recording " + id + " is larger than " + std::to_string(kKeptWavMax) + " bytes: not kept");
    return false;
  }
  const auto wav_path = *dir / (id + ".wav");
  // The recording goes first: a crash between the two writes leaves a recording alone, which scan
  // recognises, and not a context that promises a missing one.
  if (auto written = write_file_atomically(wav_path, as_text(wav)); !written) {
    failure_line_.report("cannot write " + wav_path.string() + " (" + written.error() + "): the dictation is not kept");
    return false;
  }
  KeptContext whole = context;
  // Taken from the bytes just written, whatever the caller put there, since scan and read compare
  // the file with it.
  whole.wav_bytes = wav.size();
  if (!write_context(*dir, id, whole)) {
    std::filesystem::remove(wav_path);
    return false;
  }
  // Marked before the lock is released, or list could show this pair as interrupted while its
  // first upload runs.
  sending_.insert(id);
  drop_past_cap(*dir);
  return true;
}

// The caller holds mutex_. Age alone decides, with the id for equal times, so a pair still being
// sent can go too, and so can one just kept if its time is the oldest.
void KeptStore::drop_past_cap(const std::filesystem::path& dir) {
  auto found = scan(dir);
  std::erase_if(found, [](const Found& f) { return !f.context; });
  if (found.size() <= kKeptMax) return;
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return a.context->at != b.context->at ? a.context->at < b.context->at : a.id < b.id;
  });
  // Written as a sum because the sizes are unsigned. With a cap of 3 and five pairs, for instance,
  // i takes 0 and 1 and the three newest stay.
  for (std::size_t i = 0; i + kKeptMax < found.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(dir / (found[i].id + ".json"), ec);
    std::filesystem::remove(dir / (found[i].id + ".wav"), ec);
    sending_.erase(found[i].id);
    failure_line_.report(std::to_string(kKeptMax) + " dictations are kept already: the oldest, " + found[i].id +
                         ", is let go");
  }
}

void KeptStore::set_failure(const std::string& id, const std::string& text) {
  std::lock_guard lock(mutex_);
  sending_.erase(id);
  const auto dir = kept_dir();
  if (!dir) return;
  const FileRead file = read_own_file(*dir / (id + ".json"), kKeptContextMax);
  if (file.kind == FileRead::Kind::missing) return;  // deleted meanwhile
  auto context = file.kind == FileRead::Kind::read ? parse_kept_context(file.text) : std::nullopt;
  if (!context) return set_aside(*dir, id, file.kind == FileRead::Kind::read ? "its context is damaged" : file.why);
  context->failure = text;
  (void)write_context(*dir, id, *context);
}

void KeptStore::set_sending(const std::string& id, bool sending) {
  std::lock_guard lock(mutex_);
  if (sending) sending_.insert(id);
  else sending_.erase(id);
}

void KeptStore::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  sending_.erase(id);
  const auto dir = kept_dir();
  if (!dir) return;
  std::error_code ec;
  // The context first: without it, what is left is no kept dictation.
  std::filesystem::remove(*dir / (id + ".json"), ec);
  if (ec) failure_line_.report("cannot remove " + (*dir / (id + ".json")).string() + " (" + ec.message() + ")");
  std::filesystem::remove(*dir / (id + ".wav"), ec);
}

void KeptStore::set_aside(const std::filesystem::path& dir, const std::string& id, const std::string& why) {
  // One suffix for both files keeps the pair recognisable, and with it the names no longer end in
  // .json or .wav, so scan passes them by.
  const std::string suffix = ".bad-" + std::to_string(now_ms());
  for (const char* ext : {".json", ".wav"}) {
    std::error_code ec;
    const auto path = dir / (id + ext);
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
      std::filesystem::rename(path, path.string() + suffix, ec);
  }
  sending_.erase(id);
  failure_line_.report("the kept dictation " + id + " cannot be used (" + why + "): set aside as " + id + ".*" +
                       suffix);
}

bool KeptStore::wav_matches(const std::filesystem::path& dir, const std::string& id, const KeptContext& context) const {
  struct stat st {};
  const auto path = dir / (id + ".wav");
  // Compares type and size only, so listing does not read the recordings; read checks the contents
  // of the one it returns.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) == context.wav_bytes;
}

// The caller holds mutex_. Entries without a context come back as well, already set aside, and
// callers skip them.
std::vector<KeptStore::Found> KeptStore::scan(const std::filesystem::path& dir) {
  std::vector<Found> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::string id;
    if (name.ends_with(".json")) id = name.substr(0, name.size() - 5);
    else if (name.ends_with(".wav")) id = name.substr(0, name.size() - 4);
    else continue;  // set aside, or a write cut short
    if (!valid_kept_id(id)) continue;
    if (name.ends_with(".wav")) {
      // A recording without its context: a write cut short between the two files.
      std::error_code missing;
      // A recording that has its context is left to the turn of the .json file, which gives one
      // entry for the pair.
      if (!std::filesystem::exists(dir / (id + ".json"), missing) && !sending_.contains(id))
        found.push_back(Found{id, std::nullopt});
      continue;
    }
    const FileRead file = read_own_file(entry.path(), kKeptContextMax);
    auto context = file.kind == FileRead::Kind::read ? parse_kept_context(file.text) : std::nullopt;
    found.push_back(Found{id, context && wav_matches(dir, id, *context) ? context : std::nullopt});
  }
  // Renamed after the walk, since changing the folder during it leaves open which names the
  // iterator still gives.
  for (const Found& f : found)
    if (!f.context) set_aside(dir, f.id, "its context or its recording is missing or damaged");
  return found;
}

std::vector<KeptDictation> KeptStore::list() {
  std::lock_guard lock(mutex_);
  std::vector<KeptDictation> out;
  const auto dir = kept_dir();
  if (!dir) return out;
  for (auto& f : scan(*dir)) {
    if (!f.context) continue;
    // A pair being sent again still carries its former failure, so it stays listed, with sending
    // true.
    const bool sending = sending_.contains(f.id);
    if (sending && !f.context->failure) continue;  // on its first way out: not failed
    // Filled in for the returned copy only; the file is left with its null.
    if (!f.context->failure) f.context->failure = kKeptInterruptedText;
    out.push_back(KeptDictation{std::move(f.id), std::move(*f.context), sending});
  }
  std::ranges::sort(out, [](const KeptDictation& a, const KeptDictation& b) {
    return a.context.at != b.context.at ? a.context.at > b.context.at : a.id > b.id;
  });
  return out;
}

std::optional<std::pair<KeptContext, std::vector<uint8_t>>> KeptStore::read(const std::string& id) {
  if (!valid_kept_id(id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto dir = kept_dir();
  if (!dir) return std::nullopt;
  const FileRead file = read_own_file(*dir / (id + ".json"), kKeptContextMax);
  if (file.kind == FileRead::Kind::missing) return std::nullopt;
  auto context = file.kind == FileRead::Kind::read ? parse_kept_context(file.text) : std::nullopt;
  if (!context) {
    set_aside(*dir, id, file.kind == FileRead::Kind::read ? "its context is damaged" : file.why);
    return std::nullopt;
  }
  const FileRead wav = read_own_file(*dir / (id + ".wav"), kKeptWavMax);
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(wav.text.data()), wav.text.size());
  // Size against the context, then the file's own header: a recording cut short, or replaced by
  // one of another length, is set aside with its context.
  if (wav.kind != FileRead::Kind::read || bytes.size() != context->wav_bytes || !looks_like_wav(bytes)) {
    set_aside(*dir, id, "its recording is missing or damaged");
    return std::nullopt;
  }
  return std::pair{std::move(*context), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace kivo

// The kept dictations on disk: written whole with the right modes, bounded, listed newest first,
// and damaged files set aside rather than sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "api/server.h"
#include "lib/kept.h"
#include "lib/texts.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Builds just enough of a WAV to be accepted: the RIFF mark, its size and the WAVE mark. The rest
// of the 44-byte header and the samples, two bytes each, all hold the fill byte, so 1600 samples
// give 3244 bytes.
std::vector<uint8_t> wav_of(std::size_t samples, uint8_t fill = 7) {
  std::vector<uint8_t> wav(44 + 2 * samples, fill);
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::copy_n("RIFF", 4, wav.begin());
  // RIFF stores its size with the lowest byte first and leaves out the first 8 bytes: 3244 - 8 =
  // 3236 = 0x0CA4 is written as A4 0C 00 00.
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  std::copy_n("WAVE", 4, wav.begin() + 8);
  return wav;
}

// The last two fields, no failure and a size of 0, are left for the store to fill in: tests that
// compare what comes back must first set them to the recorded failure and the real size.
KeptContext context_at(int64_t at) {
  return KeptContext{
      at,           "Éditeur", std::nullopt, api::dictation_context_header("Éditeur", std::nullopt), "audio/wav",
      std::nullopt, 0};
}

// Read in binary so that recordings compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only the permission bits are kept. A file that is not there gives -1, which matches no mode, so
// the comparison fails instead of passing by chance.
int mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class KeptTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so it needs a buffer of our own that it may
  // change.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kivo-kept.XXXXXX").string();
    base = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path dir() const { return base / "data" / "kept"; }
  // Adding the bool counts the matching names. The folder has to exist, because directory_iterator
  // throws when it does not.
  std::size_t set_aside() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir())) n += e.path().filename().string().contains(".bad-");
    return n;
  }
  // Keeps one that failed with `failure`; its name.
  std::string failed(int64_t at, const std::string& failure = "Serveur injoignable.") {
    // Both calls are needed: keep alone leaves the dictation out of this store's list until
    // set_failure marks it as failed.
    const std::string id = KeptStore::new_id(at);
    EXPECT_TRUE(store.keep(id, context_at(at), wav_of(1600)));
    store.set_failure(id, failure);
    return id;
  }

  fs::path base;
  // The store is built before SetUp has made the folder, so it is given a function that looks at
  // base on each call rather than a path, which would still be empty here.
  KeptStore store{[this] { return std::optional(base / "data"); }};
};

TEST_F(KeptTest, KeptWholeForTheUserAloneAndListedOnceItFailed) {
  const auto wav = wav_of(16000, 3);
  const std::string id = KeptStore::new_id(1'700'000'000'000);
  ASSERT_TRUE(valid_kept_id(id)) << id;
  KeptContext context = context_at(1'700'000'000'000);
  context.selection = "le mot";
  ASSERT_TRUE(store.keep(id, context, wav));
  EXPECT_EQ(mode_of(dir()), 0700);
  EXPECT_EQ(mode_of(dir() / (id + ".wav")), 0600);
  EXPECT_EQ(mode_of(dir() / (id + ".json")), 0600);
  EXPECT_EQ(read_text(dir() / (id + ".wav")), std::string(wav.begin(), wav.end()));
  std::size_t files = 0;
  // Every entry is counted, names starting with a dot included, so a leftover temporary file would
  // show up as a third one.
  for (const auto& e : fs::directory_iterator(dir())) files += !e.path().filename().string().empty();
  EXPECT_EQ(files, 2u) << "no temporary file left";

  EXPECT_TRUE(store.list().empty()) << "on its first way out it has not failed";
  store.set_failure(id, "Serveur injoignable.");
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 1u);
  // The expected context is completed with what the store adds itself: the failure given to
  // set_failure, and the recording's size, which keep was handed as 0.
  context.failure = "Serveur injoignable.";
  context.wav_bytes = wav.size();
  EXPECT_EQ(listed[0], (KeptDictation{id, context, false}));

  const auto read = store.read(id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, context);
  EXPECT_EQ(read->second, wav);

  store.remove(id);
  EXPECT_TRUE(store.list().empty());
  // Removing takes the recording and the context together; a file left alone would be taken for
  // damage, as the damage test below shows.
  EXPECT_TRUE(fs::is_empty(dir()));
}

// What a run that ended before the answer left behind is listed at the next start.
TEST_F(KeptTest, OneLeftBeingSentByAnEndedRunIsListedAsInterrupted) {
  const std::string id = KeptStore::new_id(5);
  ASSERT_TRUE(store.keep(id, context_at(5), wav_of(100)));
  // A second store on the same folder stands for the next start. The first store would list
  // nothing here, as it knows the dictation is still on its way; the new one finds files without a
  // failure and can only take them as interrupted.
  KeptStore next_start{[this] { return std::optional(base / "data"); }};
  const auto listed = next_start.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].context.failure, kKeptInterruptedText);
}

TEST_F(KeptTest, TheTwentyFirstLetsTheOldestGoWithOneLine) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(failed(1000 + i));
  ::testing::internal::CaptureStderr();
  // Captured apart from the first twenty, so that the one line expected below is known to come
  // from this call. Its time, 5000, is later than 1000 to 1019, which makes ids[0] the oldest.
  const std::string newest = failed(5000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto listed = store.list();
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front().id, newest);
  EXPECT_EQ(listed.back().id, ids[1]);
  EXPECT_FALSE(fs::exists(dir() / (ids[0] + ".json")));
  EXPECT_FALSE(fs::exists(dir() / (ids[0] + ".wav")));
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("Kivo: kept: 20 dictations are kept already: the oldest, " + ids[0])) << err;
}

// Each damage is found, the files set aside under another name with one line on standard
// error, and nothing of them is listed or read back as a recording.
TEST_F(KeptTest, ADamagedKeptDictationIsSetAsideNeverRead) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path& json, const fs::path& wav)> make;
    bool seen_by_list;  // or only when its recording is read
  };
  // Each entry breaks one thing in a dictation that was kept properly. The contexts written by
  // hand give wavBytes as 3244, the true size of wav_of(1600), so that a wrong size cannot be the
  // reason for refusing them.
  const std::vector<Damage> damages = {
      {"a context that is not JSON", [](const auto& json, const auto&) { std::ofstream(json) << "{\"at\":"; }, true},
      {"a context without its header",
       [](const auto& json, const auto&) {
         std::ofstream(json)
             << R"({"at":1,"app":null,"selection":null,"mediaType":"audio/wav","failure":null,"wavBytes":3244})";
       },
       true},
      {"a header that would start a header line of its own",
       [](const auto& json, const auto&) {
         // In a raw string \r\n stays as JSON escapes, so the text is valid JSON and the line
         // break appears only once the header has been decoded. The check has to look at the
         // decoded value.
         std::ofstream(json)
             << R"({"at":1,"app":null,"selection":null,"header":"e30\r\nX-Evil: 1","mediaType":"audio/wav","failure":null,"wavBytes":3244})";
       },
       true},
      {"a key given twice",
       [](const auto& json, const auto&) {
         std::string text = read_text(json);
         // Position 1 is just after the opening brace, so "at" comes first with 3 and again with
         // its real value.
         text.insert(1, "\"at\":3,");
         std::ofstream(json) << text;
       },
       true},
      {"the recording gone", [](const auto&, const auto& wav) { fs::remove(wav); }, true},
      {"the recording cut short", [](const auto&, const auto& wav) { fs::resize_file(wav, 100); }, true},
      {"a recording of the right size that is no WAV",
       [](const auto&, const auto& wav) {
         std::string bytes = read_text(wav);
         // Four bytes replace four, so the size still matches the context and only reading the
         // content can tell. That is why the list still shows this one.
         bytes.replace(0, 4, "JUNK");
         std::ofstream(wav, std::ios::binary) << bytes;
       },
       false},
      {"the context gone, the recording left", [](const auto& json, const auto&) { fs::remove(json); }, true},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Starting from no folder keeps the files set aside for one damage from being counted for the
    // next; keep makes the folder again.
    fs::remove_all(dir());
    const std::string id = failed(77);
    damage.make(dir() / (id + ".json"), dir() / (id + ".wav"));
    ::testing::internal::CaptureStderr();
    // A damage the list can see leaves it empty; otherwise the dictation is still listed, and the
    // read below is what sets it aside.
    EXPECT_TRUE(store.list().empty() == damage.seen_by_list);
    EXPECT_FALSE(store.read(id).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(dir() / (id + ".json")));
    EXPECT_FALSE(fs::exists(dir() / (id + ".wav")));
    EXPECT_GE(set_aside(), 1u);
    // One capture spans both list and read, so the damage is reported once, by whichever finds it
    // first, and not again by the other.
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
    EXPECT_TRUE(err.contains("Kivo: kept: the kept dictation " + id + " cannot be used")) << err;
  }
}

// Nowhere to write: the call says so, once on standard error, and nothing is left half written.
TEST_F(KeptTest, NowhereToKeepItIsOneLine) {
  fs::create_directories(base / "data");
  // A plain file where the folder should go makes creating it fail whatever the user's rights,
  // even for root.
  std::ofstream(base / "data" / "kept") << "not a folder";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store.keep(KeptStore::new_id(1), context_at(1), wav_of(10)));
  // The second failure returns false like the first but adds no line of its own.
  EXPECT_FALSE(store.keep(KeptStore::new_id(2), context_at(2), wav_of(10)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("Kivo: kept: ")) << err;
  EXPECT_TRUE(store.list().empty());
}

TEST(KeptContextTest, TheReaderTakesOnlyWhatCanGoOutAgain) {
  const std::string good =
      R"({"at":12,"app":"Éditeur","selection":null,"header":"eyJhcHAiOm51bGx9","mediaType":"audio/wav","failure":"Serveur injoignable.","wavBytes":44})";
  const auto parsed = parse_kept_context(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parse_kept_context(kept_context_text(*parsed)), parsed) << "written back, read the same";
  EXPECT_EQ(parsed->app, "Éditeur");
  EXPECT_EQ(parsed->failure, "Serveur injoignable.");

  // Changes one piece of the good text, so each refusal has a single cause. The piece must be
  // present: if find fails, replace throws.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"trailing garbage", good + "x"},
      {"an array", "[" + good + "]"},
      {"a byte-order mark", "\xEF\xBB\xBF" + good},
      {"not UTF-8", with("Éditeur", "\xC3")},
      {"a fractional time", with("\"at\":12", "\"at\":12.5")},
      {"a header with a blank", with("eyJhcHAiOm51bGx9", "eyJh cHAi")},
      {"an empty header", with("eyJhcHAiOm51bGx9", "")},
      {"a media type with a line break", with("audio/wav", "audio/wav\\nX: y")},
      {"no WAV header's worth of bytes", with("\"wavBytes\":44", "\"wavBytes\":43")},
      {"a recording past the bound", with("\"wavBytes\":44", "\"wavBytes\":" + std::to_string(kKeptWavMax + 1))},
      {"an application that is no text", with("\"Éditeur\"", "3")},
      {"a failure that is an object", with("\"Serveur injoignable.\"", "{}")},
      {"no time", with("\"at\":12,", "")},
  };
  // The size is checked at both ends: 44, the bare WAV header, is accepted above while 43 is
  // refused, and so is one byte past kKeptWavMax.
  for (const auto& [why, text] : refused) EXPECT_FALSE(parse_kept_context(text)) << why;
  EXPECT_TRUE(parse_kept_context(with("\"at\":12,", "\"at\":12,\"later\":[1,{}],"))) << "unknown keys are skipped";

  // An id is digits, a dash and exactly eight lowercase hex digits. Ids become file names, so this
  // form also keeps out path parts such as "../".
  for (const char* id : {"12-0123abcd", "0-ffffffff"}) EXPECT_TRUE(valid_kept_id(id)) << id;
  for (const char* id :
       {"", "-0123abcd", "12-0123ABCD", "12-0123abc", "../x-0123abcd", "12-0123abcd.json", "1a-01234567"})
    EXPECT_FALSE(valid_kept_id(id)) << id;
}

}  // namespace
}  // namespace kivo

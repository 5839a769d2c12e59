/*
 * Checks the history from its file format up to the list shown with a server's entries merged in.
 * The first tests parse and write the JSON text alone. The store tests then work on real files in
 * a temporary directory: loading, appending, setting damaged files aside and keeping within the
 * size limits. The last ones cover the Unicode trimming and lowering behind a search query, and
 * the merge that filters, removes duplicates, sorts by time and cuts to 500.
 */
#include "lib/history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/settings.h"
#include "lib/unicode.h"
#include "support/fakes.h"
#include "support/unreadable.h"

namespace kivo {
namespace {

Item item(int64_t at, std::string text = "texte", std::optional<int64_t> id = std::nullopt) {
  return Item{id, std::move(text), "", "dictation", std::nullopt, at};
}

// No count means the whole text is refused: one bad entry is enough, the good ones beside it are
// not saved. An entry needs text, title, mode and at, while id and app may be absent or null.
// Unknown keys are passed over with whatever they nest, even repeated keys, but a key repeated in
// the entry itself refuses the file. The last time is one more than an int64_t holds.
TEST(HistoryFile, ReadingRules) {
  struct {
    const char* text;
    std::optional<std::size_t> count;
  } cases[] = {
      {"[]", 0},
      {" [ ] \n", 0},
      {R"([{"at":1,"mode":"m","title":"","text":"t"}])", 1},
      {R"([{"id":null,"text":"t","title":"","mode":"m","app":null,"at":-5,"extra":{"at":"x","at":1}}])", 1},
      {R"([{"id":3,"text":"t","title":"","mode":"m","app":"Mail","at":0},{"text":"u","title":"T","mode":"m","at":2}])",
       2},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {R"([{"text":"t","mode":"m","at":1}])", std::nullopt},      // no title
      {R"([{"text":"t","title":"","mode":"m"}])", std::nullopt},  // no at
      {R"([{"text":"t","title":null,"mode":"m","at":1}])", std::nullopt},
      {R"([{"text":"t","title":"","mode":"m","at":1.5}])", std::nullopt},
      {R"([{"id":"3","text":"t","title":"","mode":"m","at":1}])", std::nullopt},
      {R"([{"text":"t","text":"u","title":"","mode":"m","at":1}])", std::nullopt},
      {R"([{"text":"t","title":"","mode":"m","at":1,"app":7}])", std::nullopt},
      {R"([] x)", std::nullopt},
      {"[{\"text\":\"\xe9\",\"title\":\"\",\"mode\":\"m\",\"at\":1}]", std::nullopt},
      {R"([1])", std::nullopt},
      {"5", std::nullopt},
      {"[[]]", std::nullopt},
      {R"([{"x":1,"x":2,"text":"t","title":"","mode":"m","at":1}])", std::nullopt},  // any key once
      {R"([{"text":["t"],"title":"","mode":"m","at":1}])", std::nullopt},
      {R"([{"id":{},"text":"t","title":"","mode":"m","at":1}])", std::nullopt},
      {R"([{"text":"t","title":"","mode":"m","at":1,"x":[{"a":1,"a":2},[{"text":5}]]}])", 1},
      {R"([{"text":"t","title":"","mode":"m","at":9223372036854775808}])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_history(c.text);
    EXPECT_EQ(got ? std::optional(got->size()) : std::nullopt, c.count) << c.text;
  }
}

// The largest id shows that numbers stay integers: through a double it would come back as
// 9223372036854775808. Key order, missing spaces and unescaped accents are all part of the
// expected bytes.
TEST(HistoryFile, WritesCompactlyWithNullsAndRoundTrips) {
  const std::vector<Item> items = {
      Item{std::nullopt, "« Bonjour » \"à\" tous\nligne 2 😀", "", "dictation", std::nullopt, -1},
      Item{INT64_MAX, "x", "Titre", "command", "Éditeur", 1714558830000},
  };
  const std::string text = history_file_text(items);
  EXPECT_EQ(
      text,
      R"([{"id":null,"text":"« Bonjour » \"à\" tous\nligne 2 😀","title":"","mode":"dictation","app":null,"at":-1},)"
      R"({"id":9223372036854775807,"text":"x","title":"Titre","mode":"command","app":"Éditeur","at":1714558830000}])");
  EXPECT_EQ(parse_history(text), items);
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // Not created here, so the first append has to make it. Tests that plant a file create it
  // themselves.
  std::filesystem::path dir = tmp.path() / "app";
  HistoryStore store{[this] { return std::optional(dir); }};
  std::filesystem::path file = dir / "history.json";

  std::vector<std::filesystem::path> aside() { return aside_in(dir); }
  // The directory must exist, or the iterator throws. Static and given its directory, so that
  // tests with one directory per case can use it too.
  static std::vector<std::filesystem::path> aside_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with("history.json.bad-")) out.push_back(e.path());
    return out;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(HistoryStoreTest, FirstAppendCreatesTheFile) {
  EXPECT_TRUE(store.load_history().empty());
  store.append_history(item(5, "premier"));
  const auto loaded = store.load_history();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].text, "premier");
  EXPECT_TRUE(aside().empty());
}

// The new entry has time 0 while the stored ones run from 1000 down to 501, yet it must come
// first: the store keeps the order of appending and does not sort by time. 501 entries make one
// too many, so n499 goes and n498 is last.
TEST_F(HistoryStoreTest, KeepsTheNewest500NewestFirst) {
  std::vector<Item> full;
  for (int i = 0; i < 500; ++i) full.push_back(item(1000 - i, "n" + std::to_string(i)));
  std::filesystem::create_directories(dir);
  std::ofstream(file) << history_file_text(full);
  store.append_history(item(0, "nouveau"));
  const auto loaded = store.load_history();
  ASSERT_EQ(loaded.size(), 500u);
  EXPECT_EQ(loaded.front().text, "nouveau");
  EXPECT_EQ(loaded.back().text, "n498") << "the oldest entry fell off the end";
}

TEST_F(HistoryStoreTest, DamagedFileIsKeptAsideNotOverwritten) {
  std::filesystem::create_directories(dir);
  const std::string damaged = R"([{"text":"ancien","mode":"m","at":1}])";  // no title
  std::ofstream(file) << damaged;
  EXPECT_TRUE(store.load_history().empty());
  store.append_history(item(2, "nouveau"));
  const auto loaded = store.load_history();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].text, "nouveau");
  const auto kept = aside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), damaged);
}

TEST_F(HistoryStoreTest, UnreadableFileGivesAnEmptyHistorySaysWhyOnceAndTheNextEntryIsKeptOrSaysWhy) {
  for (const auto& c : testing::unreadable_files(kHistoryFileMax)) {
    SCOPED_TRACE(c.name);
    const auto here = tmp.path() / c.name;
    const auto path = here / "history.json";
    // Each case has its own store and directory, so its message and its files set aside are not
    // mixed with another's.
    HistoryStore store{[&] { return std::optional(here); }};
    std::filesystem::create_directories(here);
    c.make(path);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.load_history().empty());
    EXPECT_TRUE(store.load_history().empty());
    store.append_history(item(2, "nouveau"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string read_line =
        "Kivo: history: cannot read " + path.string() + " (" + c.why + "): the history starts empty\n";
    if (std::filesystem::is_directory(path)) {
      // The new content is put in place by a rename, which cannot replace a directory with a file.
      // The entry is lost, and a second line says so.
      EXPECT_EQ(said, read_line + "Kivo: history: cannot write " + path.string() +
                          " (rename: Is a directory): the entry is not kept\n");
      EXPECT_TRUE(aside_in(here).empty()) << "a directory is no history of ours: left where it is";
      continue;
    }
    EXPECT_EQ(said, read_line) << "said once, however often it is read";
    const auto loaded = store.load_history();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].text, "nouveau");
    EXPECT_EQ(aside_in(here).size(), c.regular ? 1u : 0u) << "a regular file is kept aside, anything else replaced";
  }
}

// What an entry kept of `whole`, given at most `max` bytes: all of it, or its beginning on a
// character's boundary and "…".
void expect_kept(const std::string& kept, const std::string& whole, std::size_t max) {
  if (whole.size() <= max) {
    EXPECT_EQ(kept, whole);
    return;
  }
  EXPECT_LE(kept.size(), max);
  // The ellipsis takes three bytes in UTF-8 and a character at most four, so 8 leaves a little
  // room.
  EXPECT_GT(kept.size(), max - 8) << "no more than a character and the ellipsis are lost";
  ASSERT_TRUE(kept.ends_with("…"));
  EXPECT_TRUE(whole.starts_with(kept.substr(0, kept.size() - 3)));
  EXPECT_TRUE(is_valid_utf8(kept));
}

// Adds whole units until the size is reached, so it may go past it: "à" up to 3001 bytes gives
// 3002. The unit must not be empty, or the loop never ends.
std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

TEST_F(HistoryStoreTest, LongEntriesAreCutAndTheFileStaysWithinItsLimit) {
  struct {
    const char* name;
    std::string text, title, app;
  } cases[] = {
      {"short", "court", "Titre", "Mail"},
      // A 7.5 MB answer of two-byte characters, and names as long.
      {"long", repeated("é", 7'500'000), std::string(5000, 'T'), repeated("à", 3001)},
      // Control characters take six bytes each once written: the oldest entries must go.
      {"escaped", std::string(kHistoryTextMax, '\x01'), "", ""},
  };
  constexpr int kAppends = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto here = tmp.path() / c.name;
    {
      // This store ends with the block, so what is checked below comes from the file and not from
      // its memory.
      HistoryStore store{[&] { return std::optional(here); }};
      for (int i = 0; i < kAppends; ++i) store.append_history(Item{std::nullopt, c.text, c.title, "command", c.app, i});
    }
    const std::string file = read(here / "history.json");
    ASSERT_LE(file.size(), kHistoryFileMax);
    HistoryStore restarted{[&] { return std::optional(here); }};
    const auto loaded = restarted.load_history();
    ASSERT_FALSE(loaded.empty()) << "the next start reads back what was written";
    EXPECT_EQ(loaded.front().at, kAppends - 1) << "newest first";
    for (const Item& entry : loaded) {
      expect_kept(entry.text, c.text, kHistoryTextMax);
      expect_kept(entry.title, c.title, kHistoryLabelMax);
      expect_kept(*entry.app, c.app, kHistoryLabelMax);
    }
    if (loaded.size() < kAppends) {
      // Average size of an entry, without the two brackets and the commas between entries. Three
      // entries of 100 bytes make a file of 304, and (304 - 2 - 2) / 3 gives back 100. One more
      // entry with its comma would have to pass the limit.
      const std::size_t one = (file.size() - 2 - (loaded.size() - 1)) / loaded.size();
      EXPECT_GT(file.size() + 1 + one, kHistoryFileMax) << "only what did not fit was left out";
    }
  }
}

TEST_F(HistoryStoreTest, NoDirectoryWritesNothing) {
  HistoryStore homeless([] { return std::optional<std::filesystem::path>(); });
  EXPECT_TRUE(homeless.load_history().empty());
  homeless.append_history(item(1));  // must not throw
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLowersFully) {
  EXPECT_EQ(trim_unicode("\u00a0\u2003 \t\nRéunion\u3000\u2029"), "Réunion");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx") << "a zero-width space is not white space";
  // A sigma ending a word lowers to a different letter than one elsewhere, so lowering one
  // character at a time would not do. The dotted capital below becomes two code points.
  EXPECT_EQ(lower_unicode("RÉUNION ÇA ŒUVRE ΣΑΣ"), "réunion ça œuvre σας");
  EXPECT_EQ(lower_unicode("İ"), "i\u0307");
  EXPECT_EQ(normalise_query("  Réunion  "), "réunion");
}

// The fraction of a second is dropped: .900 gives time 0, not 900, which makes the tie with the
// local entry. Of the two remote entries with id 9, the first is kept. A remote entry lists mode
// before text, an Item the reverse.
TEST(MergeHistory, FiltersLocalTextThenAddsNewRemoteEntriesNewestFirst) {
  std::vector<Item> local = {
      Item{1, "Compte rendu de la RÉUNION", "", "dictation", std::nullopt, 300},
      Item{std::nullopt, "courses", "réunion", "dictation", "réunion", 200},  // title and app are not searched
      Item{2, "la réunion de lundi", "", "dictation", std::nullopt, 0},
  };
  std::vector<api::RemoteDictation> remote = {
      {1, "dictation", "version serveur", "2024-01-01T00:00:00Z", std::nullopt, std::nullopt},  // listed locally
      {9, "command", "réunion distante", "1970-01-01T00:00:00.900Z", "Titre", "Mail"},          // at 0: equal
      {9, "command", "doublon distant", "1970-01-01T00:00:00Z", std::nullopt, std::nullopt},
  };
  const auto list = merge_history(local, normalise_query(" Réunion "), remote);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "Compte rendu de la RÉUNION");
  EXPECT_EQ(list[1].text, "la réunion de lundi") << "equal times: local first";
  EXPECT_EQ(list[2], (Item{9, "réunion distante", "Titre", "command", "Mail", 0}));

  const auto without_server = merge_history(local, "", std::nullopt);
  EXPECT_EQ(without_server.size(), 3u);
}

// Even and odd seconds make all 650 times distinct, so comparing times alone settles the order,
// and the ids do not overlap. The local entries are given oldest first, so the merge has to sort.
// The 150 dropped are those before second 200: 100 local and 50 remote.
TEST(MergeHistory, KeepsTheNewest500Of450LocalAnd200Remote) {
  std::vector<Item> local;
  std::vector<int64_t> all;
  for (int i = 0; i < 450; ++i) {
    local.push_back(item(2000 * i, "l", 100000 + i));  // even seconds
    all.push_back(2000 * i);
  }
  std::vector<api::RemoteDictation> remote;
  for (int i = 0; i < 200; ++i) {
    const int s = 4 * i + 1;  // odd seconds, spread over the local ones
    char stamp[40];
    // For i = 199, s is 797 and the stamp reads 00:13:17.
    std::snprintf(stamp, sizeof stamp, "1970-01-01T%02d:%02d:%02dZ", s / 3600, s / 60 % 60, s % 60);
    remote.push_back({i, "dictation", "r", stamp, std::nullopt, std::nullopt});
    all.push_back(1000LL * s);
  }
  // Sorting through reverse iterators puts the newest first.
  std::sort(all.rbegin(), all.rend());
  all.resize(500);

  const auto list = merge_history(local, "", remote);
  std::vector<int64_t> got;
  for (const auto& i : list) got.push_back(i.at);
  EXPECT_EQ(got, all);
}

}  // namespace
}  // namespace kivo

// Kivo killed while it writes: a child process writes the settings, or appends to the history,
// in a loop and is killed with SIGKILL at a random moment, again and again. Each time the file
// on disk must read back whole: the record before or after one write, never a fragment or a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "lib/history.h"
#include "lib/settings.h"
#include "support/text.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

class KilledWhileWriting : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-crash.XXXXXX").string();
    dir = mkdtemp(pattern.data());
    const auto seed = std::random_device{}();
    rng.seed(seed);
    RecordProperty("seed", std::to_string(seed));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs `write` in a loop in a child process and kills it after a random few milliseconds.
  template <typename F>
  void kill_while(F write) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) write(i);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 30000)(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  }

  std::filesystem::path dir;
  std::mt19937 rng;
  static constexpr int kRounds = 60;
};

TEST_F(KilledWhileWriting, TheSettingsFileIsAlwaysOneWholeRecord) {
  SettingsStore store([&] { return std::optional(dir); });
  Settings first;
  Settings second;
  second.shortcut = "Control+Shift+KeyK";
  second.mode = "toggle";
  second.sounds = false;
  second.email = "lea@example.fr";
  second.name = std::string(300000, 'L');  // a long write, so that kills land inside it
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(kill_while([&](int i) { store.write_settings(i % 2 ? first : second); }));
    const auto path = dir / "settings.json";
    if (!std::filesystem::exists(path)) continue;  // killed before the first write ended
    const auto read = parse_settings(testing::read_file(path));
    ASSERT_TRUE(read) << "not a whole settings record";
    EXPECT_TRUE(*read == first || *read == second);
  }
  // What the killed writes left behind goes at the next start; the file and its neighbours stay.
  std::ofstream(dir / "settings.json.tmp-Ab12Cd") << "{\"shortcut\":";  // as a cut-short write leaves it
  std::ofstream(dir / "settings.json.backup") << "kept";
  std::ofstream(dir / "history.json.bad-1797242298918") << "kept";
  remove_write_leftovers(dir / "settings.json");
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"settings.json", "settings.json.backup", "history.json.bad-1797242298918"}));
  EXPECT_TRUE(parse_settings(testing::read_file(dir / "settings.json")));
}

TEST_F(KilledWhileWriting, TheHistoryIsAlwaysWellFormedAndLosesNothingWritten) {
  HistoryStore store([&] { return std::optional(dir); });
  const std::string text(4000, 'h');
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each append numbers its entry one past the newest on disk, so a whole file reads as an
    // unbroken run of numbers, newest first.
    ASSERT_NO_FATAL_FAILURE(kill_while([&](int) {
      const auto items = store.load_history();
      Item item{items.empty() ? 1 : *items.front().id + 1, text, "", "dictation", std::nullopt, 0};
      store.append_history(item);
    }));
    const auto path = dir / "history.json";
    if (!std::filesystem::exists(path)) continue;
    const auto items = parse_history(testing::read_file(path));
    ASSERT_TRUE(items) << "history.json does not read back";
    ASSERT_FALSE(items->empty());
    EXPECT_LE(items->size(), kHistoryCap);
    for (std::size_t i = 1; i < items->size(); ++i)
      ASSERT_EQ(*(*items)[i].id, *(*items)[i - 1].id - 1) << "a gap or a mix at entry " << i;
    EXPECT_TRUE(std::ranges::none_of(std::filesystem::directory_iterator(dir), [](const auto& e) {
      return e.path().filename().string().starts_with("history.json.bad");
    })) << "a whole file was judged unusable";
  }
}

}  // namespace
}  // namespace kivo

/*
 * Checks the island's outputs against tables of expected values. The first three tests compare
 * exact text: the JSON for a message, the spelling of a level and the preview cut from a longer
 * text, so key order and number format count as much as the values. The last two cover geometry:
 * where the island lands on a monitor, and how wide a cutout at the top of the screen is. That
 * measure is a Placement, the same type the JSON message carries. The rows share no state, so
 * their order is free.
 */
#include "lib/island.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/placement.h"

namespace kivo {
namespace {

TEST(IslandMessage, SevenKeysInOrderWithNullsTheNumberLast) {
  struct {
    IslandMessage message;
    uint64_t seq;
    const char* json;
  } cases[] = {
      {{IslandState::idle, std::nullopt, std::nullopt, std::nullopt, false, Placement{0.0, false}},
       1,
       R"({"state":"idle","label":null,"preview":null,"pasted":null,"sound":false,"placement":{"notch":false,"notchWidth":0.0},"seq":1})"},
      {{IslandState::idle, std::nullopt, std::nullopt, std::nullopt, false, Placement{184.0, true}},
       2,
       R"({"state":"idle","label":null,"preview":null,"pasted":null,"sound":false,"placement":{"notch":true,"notchWidth":184.0},"seq":2})"},
      {{IslandState::thinking, "Transcription…", std::nullopt, std::nullopt, true, std::nullopt},
       3,
       R"({"state":"thinking","label":"Transcription…","preview":null,"pasted":null,"sound":true,"placement":null,"seq":3})"},
      {{IslandState::done, "", "Bonjour \"toi\"", false, false, std::nullopt},
       14,
       R"({"state":"done","label":"","preview":"Bonjour \"toi\"","pasted":false,"sound":false,"placement":null,"seq":14})"},
      {{IslandState::listening, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt},
       15,
       R"({"state":"listening","label":null,"preview":null,"pasted":null,"sound":true,"placement":null,"seq":15})"},
      {{IslandState::error, "Micro indisponible.", std::nullopt, std::nullopt, true, std::nullopt},
       16,
       R"({"state":"error","label":"Micro indisponible.","preview":null,"pasted":null,"sound":true,"placement":null,"seq":16})"},
      {{IslandState::idle, std::nullopt, std::nullopt, std::nullopt, false, Placement{NAN, true}},
       9007199254740991,
       R"({"state":"idle","label":null,"preview":null,"pasted":null,"sound":false,"placement":{"notch":true,"notchWidth":null},"seq":9007199254740991})"},
  };
  // The whole text is compared, so a key moved or left out fails like a wrong value. The last row
  // holds two limits: a NaN width must come out as null, since JSON has no NaN, and
  // 9007199254740991 (2^53 - 1) must keep its digits.
  for (const auto& c : cases) EXPECT_EQ(island_message_json(c.message, c.seq), c.json);
}

TEST(IslandLevel, ShortestTextThatReadsBackAsTheSameFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"}, {1.0f, "1.0"}, {0.5f, "0.5"}, {0.1f, "0.1"}, {0.123456789f, "0.12345679"}, {3e-8f, "3e-08"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(level_json(v), text);
    // Parsing the text must give back exactly the same float: 0.123456789f is written as
    // 0.12345679 and still reads back as the same value.
    EXPECT_EQ(std::strtof(level_json(v).c_str(), nullptr), v);
  }
}

TEST(IslandPreview, FirstLineWithTextCutTo90Characters) {
  const std::string letters200(200, 'a');
  // Holds 95 two-byte characters, 190 bytes in UTF-8. A cut at 90 bytes would keep only 45 of
  // them, so this row shows that characters are counted, not bytes.
  const std::string accented90 = [] {
    std::string s;
    for (int i = 0; i < 95; ++i) s += "é";
    return s;
  }();
  std::string accented_expected;
  for (int i = 0; i < 90; ++i) accented_expected += "é";
  const std::pair<std::string, std::string> cases[] = {
      {"Bonjour", "Bonjour"},
      {"\n  Bonjour\nsuite", "  Bonjour"},
      {" \t\r\n\u00a0\r\nDeux", "Deux"},
      {"ligne\r\nsuivante", "ligne"},
      {"fin\r", "fin\r"},
      {letters200, std::string(90, 'a')},
      {accented90, accented_expected},
      {"   \n\t\n", ""},
      {"", ""},
  };
  // Lines of blanks, the no-break space included, are passed over, but the chosen line keeps its
  // leading spaces. A carriage return goes only as part of a line ending: "ligne\r\n" loses it,
  // "fin\r" keeps it.
  for (const auto& [text, preview] : cases) EXPECT_EQ(preview_of(text), preview) << text;
}

TEST(Placement, CentredAtTheTopOfThePrimaryMonitor) {
  struct {
    MonitorGeometry monitor;
    double x, y;
  } cases[] = {
      {{0, 0, 3024, 1964, 2.0}, 476.0, 0.0},
      {{0, 0, 1280, 800, 1.0}, 360.0, 0.0},
      {{2560, 100, 1920, 1080, 1.0}, 3240.0, 100.0},
      {{-3840, 0, 3840, 2160, 2.0}, -1240.0, 0.0},
      // Under a top bar: just below it, in logical pixels.
      {{0, 0, 1280, 800, 1.0, 32}, 360.0, 32.0},
      {{2560, 100, 1920, 1080, 1.0, 27}, 3240.0, 127.0},
      {{0, 0, 3840, 2160, 2.0, 64}, 680.0, 32.0},
  };
  // The expected x values follow from a width of 560 logical pixels: at scale 2, 3024 / 2 = 1512
  // and (1512 - 560) / 2 = 476. The monitor's origin is scaled too: -3840 / 2 + 680 = -1240.
  for (const auto& c : cases) {
    const auto p = island_position(c.monitor);
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.y, c.y);
  }
}

TEST(Placement, TopCutoutWidthFromTheFreeAreasAtLeast120) {
  const std::pair<std::optional<TopCutoutAreas>, Placement> cases[] = {
      {std::nullopt, {0.0, false}},
      {TopCutoutAreas{}, {0.0, false}},
      {TopCutoutAreas{32, 1512, 660, 660}, {192.0, true}},
      {TopCutoutAreas{32, 1512, 700, 700}, {120.0, true}},
      {TopCutoutAreas{0, 1512, 660, 660}, {0.0, false}},
  };
  // The width is what the two free areas leave: 1512 - 660 - 660 = 192. With 700 on each side only
  // 112 remain, which is raised to 120. A first field of 0 means no cutout, whatever the areas
  // are.
  for (const auto& [screen, placement] : cases) EXPECT_EQ(measure_top_cutout(screen), placement);
}

}  // namespace
}  // namespace kivo

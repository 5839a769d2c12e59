/*
 * Checks how settings text becomes a record, how a record becomes text, and how a store keeps that
 * text in a file. The parsing cases compare a whole record or a rejection, so one wrong value
 * anywhere in a file must cost every other value in it too. The writing tests compare exact text,
 * then read it back through the parser. The store tests each work in a temporary folder and go
 * through load, write and load again, including when the folder or the file cannot be used.
 */
#include "lib/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fakes.h"
#include "support/unreadable.h"

namespace kivo {
namespace {

// Builds an expected record as the defaults plus one change, so a case names just the values its
// text sets. If a default changes, these expectations follow it; the tests that spell out the
// default text do not.
Settings with(std::function<void(Settings&)> change) {
  Settings s;
  change(s);
  return s;
}

// One input and its outcome. The name becomes part of the test's name, so it must be unique in the
// list and hold only letters, digits and underscores, as GoogleTest requires.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Settings> expected;  // nothing: the whole file is rejected
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseSettings : public ::testing::TestWithParam<ParseCase> {};

// The comparison is between optionals, so a rejected file and a file that yields the defaults stay
// distinct: "{}" must give Settings{}, while an empty text must give nothing.
TEST_P(ParseSettings, FollowsTheReadingRules) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse_settings(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSettings,
    ::testing::Values(
        ParseCase{"EmptyObject", "{}", Settings{}}, ParseCase{"SurroundingWhiteSpace", " \t\r\n{}\n \t\r", Settings{}},
        ParseCase{"UnknownKeyWithArray", R"({"mode":"toggle","extra":[1,{"a":null}]})",
                  with([](Settings& s) { s.mode = "toggle"; })},
        ParseCase{"MissingKeysTakeDefaultsPerKey", R"({"sounds":false})", with([](Settings& s) { s.sounds = false; })},
        ParseCase{"AllKeysAnyOrder",
                  R"({"name":"Léa","email":"lea@example.fr","autostart":true,"sounds":false,)"
                  R"("useSelection":true,"mode":"toggle","shortcut":"Solo:AltRight"})",
                  Settings{"Solo:AltRight", "toggle", true, false, true, "lea@example.fr", "Léa"}},
        ParseCase{"EmailNullWithName", R"({"email":null,"name":"Léa"})", with([](Settings& s) { s.name = "Léa"; })},
        ParseCase{"EscapedKeyName", R"({"mo\u0064e":"toggle"})", with([](Settings& s) { s.mode = "toggle"; })},
        ParseCase{"RepeatedKeyInsideUnknownValue", R"({"extra":{"mode":1,"mode":2},"mode":"toggle"})",
                  with([](Settings& s) { s.mode = "toggle"; })},
        ParseCase{"RepeatedUnknownKey", R"({"x":1,"x":[2],"mode":"toggle"})",
                  with([](Settings& s) { s.mode = "toggle"; })},
        ParseCase{"ObjectsInUnknownValue", R"({"x":[{},{"a":[{}]},{}],"sounds":false})",
                  with([](Settings& s) { s.sounds = false; })},
        ParseCase{"ShortcutNotValidated", R"({"shortcut":"n'importe quoi","mode":"?"})",
                  with([](Settings& s) { s.shortcut = "n'importe quoi", s.mode = "?"; })},
        // Each of these rejects the whole file.
        ParseCase{"EmptyFile", "", std::nullopt}, ParseCase{"OnlyWhiteSpace", "  \n", std::nullopt},
        ParseCase{"BooleanGivenAsText", R"({"sounds":"false"})", std::nullopt},
        ParseCase{"BooleanGivenAsNumber", R"({"autostart":1})", std::nullopt},
        ParseCase{"NullShortcut", R"({"shortcut":null})", std::nullopt},
        ParseCase{"NullMode", R"({"mode":null})", std::nullopt},
        ParseCase{"NullBoolean", R"({"useSelection":null})", std::nullopt},
        ParseCase{"EmailAsNumber", R"({"email":5})", std::nullopt},
        ParseCase{"NameAsObject", R"({"name":{}})", std::nullopt},
        ParseCase{"ModeAsArray", R"({"mode":["toggle"]})", std::nullopt},
        ParseCase{"ModeTwice", R"({"mode":"hold","mode":"toggle"})", std::nullopt},
        ParseCase{"EmailTwiceEvenIfEqual", R"({"email":null,"email":null})", std::nullopt},
        ParseCase{"TrailingLetter", R"({"mode":"toggle"}x)", std::nullopt},
        ParseCase{"SecondObject", "{} {}", std::nullopt}, ParseCase{"Truncated", R"({"mode":"toggle")", std::nullopt},
        ParseCase{"TrailingComma", R"({"mode":"toggle",})", std::nullopt},
        ParseCase{"Comment", "{} // note", std::nullopt}, ParseCase{"ArrayAtTop", "[]", std::nullopt},
        ParseCase{"NullAtTop", "null", std::nullopt},
        ParseCase{"NotUtf8InString", "{\"shortcut\":\"Alt+\xff\"}", std::nullopt},
        ParseCase{"NotUtf8InUnknownValue", "{\"x\":\"\xc3\"}", std::nullopt},
        ParseCase{"Latin1Name",
                  "{\"name\":\"L\xe9"
                  "a\"}",
                  std::nullopt},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The valid row covers sequences of two, three and four bytes and ends at U+10FFFF, the highest
// code point; F4 90 80 80 would be the next one, U+110000. C0 AF carries the bits of 2F, a '/', in
// two bytes where one is enough, and ED A0 80 spells U+D800.
TEST(Utf8, RejectsMalformedSequences) {
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"é € 😀 \xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
      {"\xF8\x88\x80\x80\x80", false},
  };
  // PrintToString escapes the bytes, so a malformed sequence stays legible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Seven keys and two braces make the nine lines. Email and name are written as null when unset,
// not left out.
TEST(SettingsFile, DefaultRecordIsNineLinesWithoutFinalNewline) {
  EXPECT_EQ(settings_file_text(Settings{}),
            "{\n"
            "  \"shortcut\": \"Alt+Space\",\n"
            "  \"mode\": \"hold\",\n"
            "  \"useSelection\": false,\n"
            "  \"sounds\": true,\n"
            "  \"autostart\": false,\n"
            "  \"email\": null,\n"
            "  \"name\": null\n"
            "}");
}

TEST(SettingsFile, RewritesKeysInFixedOrderWithEscapes) {
  const auto loaded = parse_settings(
      R"({"name":"Zoé \"Z\"\n\\","autostart":true,"email":"z@exemple.fr","extra":1,"shortcut":"Ctrl+Shift+K",)"
      R"("sounds":false,"mode":"toggle","useSelection":true})");
  // Stops the test here on a rejection, since the lines below dereference the result.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(settings_file_text(*loaded),
            "{\n"
            "  \"shortcut\": \"Ctrl+Shift+K\",\n"
            "  \"mode\": \"toggle\",\n"
            "  \"useSelection\": true,\n"
            "  \"sounds\": false,\n"
            "  \"autostart\": true,\n"
            "  \"email\": \"z@exemple.fr\",\n"
            "  \"name\": \"Zoé \\\"Z\\\"\\n\\\\\"\n"
            "}");
  // What is written reads back as the same record.
  EXPECT_EQ(parse_settings(settings_file_text(*loaded)), loaded);
}

TEST(SettingsFile, ControlCharactersAreEscaped) {
  Settings s;
  s.name = std::string("a\x01\tb", 4);
  EXPECT_NE(settings_file_text(s).find(R"("name": "a\u0001\tb")"), std::string::npos);
}

// Key order matters here as well: an object type that sorts its keys would put "autostart" first
// and fail.
TEST(SettingsJson, CompactFormKeepsKeyOrderAndNulls) {
  EXPECT_EQ(settings_to_json(Settings{}).dump(),
            R"({"shortcut":"Alt+Space","mode":"hold","useSelection":false,"sounds":true,"autostart":false,)"
            R"("email":null,"name":null})");
}

// The members are initialised in the order they are declared, and each path builds on the one
// before, so tmp must stay first and dir must come before file.
class Store : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "deep" / "app.kivo.desktop";
  // The store gets a function that answers with the folder, not the folder itself, so a test can
  // also have it answer nothing.
  SettingsStore store{[this] { return std::optional(dir); }};
  std::filesystem::path file = dir / "settings.json";

  // Creates the folder first, because a stream does not. The stream is a temporary, closed at the
  // end of its statement, so the text is in the file before a test loads it.
  void put(const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string contents() {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(Store, MissingFileGivesDefaultsAndCreatesNoFile) {
  EXPECT_EQ(store.load_settings(), Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << "the data directory is created with its parents";
  EXPECT_FALSE(std::filesystem::exists(file));
}

// "sounds" holds text instead of a boolean, so the valid "toggle" beside it is lost too. Loading
// must leave the rejected text on disk, where the user can still correct it, until a save replaces
// it.
TEST_F(Store, RejectedFileGivesDefaultsAndStaysUntilTheFirstSave) {
  put(R"({"mode":"toggle","sounds":"no"})");
  EXPECT_EQ(store.load_settings(), Settings{});
  EXPECT_EQ(contents(), R"({"mode":"toggle","sounds":"no"})");
  store.write_settings(with([](Settings& s) { s.mode = "toggle"; }));
  EXPECT_EQ(store.load_settings().mode, "toggle");
}

TEST_F(Store, WriteReplacesWholeFileAndLeavesNoTemporaryFile) {
  put(std::string(4096, ' ') + "{}");  // a longer old file must not leave a tail behind
  const Settings s{"Ctrl+K", "toggle", true, false, true, "a@b.fr", ""};
  store.write_settings(s);
  EXPECT_EQ(contents(), settings_file_text(s));
  EXPECT_EQ(store.load_settings(), s);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  // One entry is the settings file itself; a temporary file left behind would make it two.
  EXPECT_EQ(entries, 1);
}

TEST_F(Store, UnusableDirectoryGivesDefaultsAndDropsWrites) {
  // A file where the directory should be: it can be neither created nor written into.
  std::filesystem::create_directories(dir.parent_path());
  std::ofstream(dir) << "not a directory";
  EXPECT_EQ(store.settings_path(), std::nullopt);
  EXPECT_EQ(store.load_settings(), Settings{});
  store.write_settings(with([](Settings& s) { s.mode = "toggle"; }));  // must not throw
  // The record that could not be saved is not handed back by a later load.
  EXPECT_EQ(store.load_settings(), Settings{});
}

TEST_F(Store, UnreadableFileGivesDefaultsSaysWhyOnceAndAWriteReplacesItOrSaysWhy) {
  for (const auto& c : testing::unreadable_files(kSettingsFileMax)) {
    SCOPED_TRACE(c.name);
    const auto here = tmp.path() / c.name;
    // Hides the fixture's store: each case has its own store and folder, so a message already
    // given for one file cannot silence the next.
    SettingsStore store{[&] { return std::optional(here); }};
    std::filesystem::create_directories(here);
    c.make(here / "settings.json");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.load_settings(), Settings{});
    EXPECT_EQ(store.load_settings(), Settings{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Kivo: settings: cannot read " +
                                                            (here / "settings.json").string() + " (" + c.why +
                                                            "): the default settings apply\n")
        << "said once, however often it is read";

    const Settings changed = with([](Settings& s) { s.mode = "toggle"; });
    ::testing::internal::CaptureStderr();
    store.write_settings(changed);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Decided by what is on disk after the write: a rename cannot put a file in place of a
    // directory, so that case must report the failure, while the others must be replaced without a
    // word.
    if (std::filesystem::is_directory(here / "settings.json")) {
      EXPECT_EQ(said, "Kivo: settings: cannot write " + (here / "settings.json").string() +
                          " (rename: Is a directory): kept in memory only\n");
    } else {
      EXPECT_EQ(said, "");
      EXPECT_EQ(store.load_settings(), changed) << "the write replaced it with a file of ours";
    }
  }
}

// The function answers with no folder at all. The write has no expectation of its own; an
// exception from it would fail the test.
TEST_F(Store, NoHomeDirectory) {
  SettingsStore homeless([] { return std::optional<std::filesystem::path>(); });
  EXPECT_EQ(homeless.load_settings(), Settings{});
  homeless.write_settings(Settings{});
}

}  // namespace
}  // namespace kivo

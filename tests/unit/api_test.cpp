/*
 * Checks the functions that turn a server's answers, headers and URLs into values, and those that
 * write values into request text, without opening a connection. The typical test walks a table of
 * inputs and expected results through one function and prints the row that failed, so a new rule
 * is one more row. For the JSON readers and the keep-alive header an empty optional means the
 * input was refused, which stays distinct from an empty text, an empty list or zero. The tests
 * share no state and can run in any order; one runs its reader in a forked child so that a memory
 * cap does not touch the others.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "api/http.h"
#include "api/json_strict.h"
#include "api/server.h"
#include "common/base64url.h"
#include "common/json.h"

namespace kivo::api {
namespace {

using kivo::decode_base64url;

// The inputs from "f" to "foobar" cover each remainder of the length by three, where padding would
// otherwise appear: one byte left over gives two characters, two give three. The bytes fb ff bf
// split into the six-bit values 62, 63, 62, 63, the two that differ from plain base64, hence
// "-_-_".
TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},
      {"\xff\xfe", "__4"},
  };
  // The message shows the encoded text because an input may hold bytes that cannot be printed.
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url(in), out) << out;
}

TEST(DictationContext, IsCompactJsonWithNullsAndSurvivesDecoding) {
  // A missing app or selection is written as null; its member is not left out.
  EXPECT_EQ(decode_base64url(dictation_context_header(std::nullopt, std::nullopt)), R"({"app":null,"selection":null})");
  const std::string selection = "Il a dit : « \"oui\" »\nPuis\tparti \\ l’été 😀\x01";
  // value() throws when the header does not decode, which fails the test here instead of comparing
  // an empty result.
  const std::string decoded = decode_base64url(dictation_context_header("Éditeur de texte", selection)).value();
  // Compact: no white space outside the strings; inside them, control characters escaped and
  // every other character as it is.
  EXPECT_EQ(decoded,
            R"({"app":"Éditeur de texte","selection":"Il a dit : « \"oui\" »\nPuis\tparti \\ l’été 😀\u0001"})");
  EXPECT_EQ(Json::parse(decoded).at("selection"), selection);
}

// A string in "error" wins, even an empty one. "message" is read only when "error" is absent: an
// "error" that is null or an object leads to the general text although a good "message" stands
// beside it. The body must be one whole JSON object, so text after it also gives the general text.
// Status 401 has its own general text, used under the same conditions.
TEST(ServerErrorText, PrefersTheServersOwnWords) {
  struct {
    uint16_t status;
    std::string body, expected;
  } cases[] = {
      {500, R"({"error":"Quota dépassé"})", "Quota dépassé"},
      {500, R"({"error":""})", ""},
      {500, R"({"message":"Maintenance"})", "Maintenance"},
      {500, R"({"error":{"code":1},"message":"Maintenance"})", "Erreur du serveur (500)."},
      {500, R"({"error":null,"message":"Maintenance"})", "Erreur du serveur (500)."},
      {500, R"({"message":42})", "Erreur du serveur (500)."},
      {500, R"(["error"])", "Erreur du serveur (500)."},
      {401, "", "Session expirée, reconnecte-toi."},
      {401, R"({"message":"Jeton révoqué"})", "Jeton révoqué"},
      {401, R"({"error":5})", "Session expirée, reconnecte-toi."},
      {502, "<html><body>Bad Gateway</body></html>", "Erreur du serveur (502)."},
      {503, R"({"error":"x"} trailing)", "Erreur du serveur (503)."},
      {404, "", "Erreur du serveur (404)."},
  };
  for (const auto& c : cases) EXPECT_EQ(server_error_text(c.status, c.body), c.expected) << c.status << " " << c.body;
}

// The object form takes its members in any order and skips unknown ones; the array form needs
// exactly five values, in the order id, transcript, mode, title, output. The id must be written as
// an integer that fits in int64_t: 12.0 and 1e2 are refused although their values are whole, and
// so is 9223372036854775808, one above the maximum. A repeated known member is refused, not
// resolved to the last one.
TEST(ParseDictation, ReadsOnlyExactlyADictation) {
  const Dictation full{7, "bonjour", "command", "Titre", "Bonjour !"};
  struct {
    const char* body;
    std::optional<Dictation> expected;
  } cases[] = {
      {R"({"id":7,"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})", full},
      {R"( {"output":"Bonjour !","title":"Titre","mode":"command","transcript":"bonjour","id":7} )", full},
      {R"({"id":7,"extra":[1,{"a":null}],"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})",
       full},
      {R"([7,"bonjour","command","Titre","Bonjour !"])", full},
      {R"({"id":-5,"transcript":"","mode":"","title":"","output":""})", Dictation{-5, "", "", "", ""}},
      {R"({"id":9223372036854775807,"transcript":"","mode":"","title":"","output":""})",
       Dictation{INT64_MAX, "", "", "", ""}},
      // unreadable
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"({"id":7,"mode":"command","title":"Titre","output":"Bonjour !"})", std::nullopt},
      {R"({"id":7,"transcript":"bonjour","mode":"command","title":null,"output":"Bonjour !"})", std::nullopt},
      {R"({"id":12.0,"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})", std::nullopt},
      {R"({"id":1e2,"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})", std::nullopt},
      {R"({"id":"7","transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})", std::nullopt},
      {R"({"id":9223372036854775808,"transcript":"","mode":"","title":"","output":""})", std::nullopt},
      {R"({"id":-9223372036854775809,"transcript":"","mode":"","title":"","output":""})", std::nullopt},
      {R"({"id":7,"id":8,"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"})", std::nullopt},
      {R"({"id":7,"transcript":"bonjour","mode":"command","title":"Titre","output":"Bonjour !"} x)", std::nullopt},
      {R"({"id":7,"transcript":"bonjour","mode":"command","title":"Titre","output":5})", std::nullopt},
      {R"([7,"bonjour","command","Titre"])", std::nullopt},
      {R"([7,"bonjour","command","Titre","Bonjour !",1])", std::nullopt},
      {R"(["7","bonjour","command","Titre","Bonjour !"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_dictation(c.body);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.body;
    // Both must hold a value before they are dereferenced; a mismatch has already been reported by
    // the line above.
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.body;
    }
  }
}

// A repeated key spoils the list only when it is in a dictation itself; inside an unknown member,
// or in another list of the answer, it is ignored. "title" and "app" may be absent or null but not
// of another type, while the other members are required. Two elements with the same id both count:
// nothing is merged.
TEST(ParseRemoteDictations, OneBadElementDiscardsTheList) {
  const std::string good = R"({"id":1,"mode":"dictation","output":"a","createdAt":"2024-05-01T10:20:30Z"})";
  struct {
    std::string body;
    // Empty when the whole answer must be refused; 0 is a list that was read and has no elements.
    std::optional<std::size_t> count;
  } cases[] = {
      {R"({"dictations":[]})", 0},
      {R"({"other":1,"dictations":[)" + good + "," + good + "]}", 2},
      {R"({"dictations":[{"title":null,"app":"Mail","id":2,"mode":"m","output":"o","createdAt":"c","x":{"id":1,"id":2}}]})",
       1},
      {R"({"other":[{"id":1,"id":2}],"dictations":[]})", 0},
      {R"({"dictations":[)" + good + R"(,{"id":2,"mode":"m","createdAt":"c"}]})", std::nullopt},
      {R"({"dictations":[{"id":2.5,"mode":"m","output":"o","createdAt":"c"}]})", std::nullopt},
      {R"({"dictations":[{"id":2,"id":3,"mode":"m","output":"o","createdAt":"c"}]})", std::nullopt},
      {R"({"dictations":[{"id":2,"mode":"m","output":"o","createdAt":"c","title":5}]})", std::nullopt},
      {R"({"dictations":[{"id":2,"mode":"m","output":"o","createdAt":null}]})", std::nullopt},
      {R"({"dictations":[1]})", std::nullopt},
      {R"({"dictations":{}})", std::nullopt},
      {R"({"items":[]})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"dictations":[]} {})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_remote_dictations(c.body);
    // The list is reduced to its size so that a refusal and an empty list compare as different
    // values.
    EXPECT_EQ(got ? std::optional(got->size()) : std::nullopt, c.count) << c.body;
  }
  const auto one = parse_remote_dictations(
      R"({"dictations":[{"id":5,"mode":"command","output":"o","createdAt":"c","title":null,"app":"Mail"}]})");
  ASSERT_TRUE(one);
  // The null title comes back as an empty optional, not as an empty string.
  EXPECT_EQ((*one)[0], (RemoteDictation{5, "command", "o", "c", std::nullopt, "Mail"}));
}

// Runs `read` in a child process whose address space is capped, and says whether it finished
// normally: a reader that needs memory out of proportion to its input fails there with
// bad_alloc instead of taking the machine's memory.
bool finishes_within(rlim_t bytes, const std::function<bool()>& read) {
  // The limit set below cannot be raised again by an ordinary process, so it is set in a copy of
  // the test program that ends right after the read.
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    // _exit leaves without running the exit handlers or flushing the output buffers inherited from
    // the parent, which would otherwise print its pending text twice.
    _exit(read() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Only a normal exit with status 0 counts; a child ended by a signal, such as an abort, fails as
  // well as one that returns 1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ParseRemoteDictations, DeepNestingCostsMemoryInProportionToItsDepth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space for themselves";
#endif
  // 200 000 levels in 400 KB: the reader keeps one path element per level, not a copy of the
  // whole path per level (which would need tens of gigabytes).
  const std::size_t depth = 200000;
  const std::string deep = R"({"dictations":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
  // The result is negated because the reader must refuse this list, whose one element is a nested
  // array and no dictation. Finishing with that refusal under 512 MiB (512 × 2^20 bytes) is the
  // success.
  EXPECT_TRUE(finishes_within(512u << 20, [&] { return !parse_remote_dictations(deep); }));
}

// The reader builds the value itself: it must give what nlohmann's parser gives, members in the
// order written and, of a key given twice where that is allowed, the last value in the first
// one's place.
TEST(ParseJson, GivesWhatTheLibrarysParserGives) {
  const char* const texts[] = {
      "null",
      " 7 ",
      "-9223372036854775808",
      "18446744073709551615",
      "1.5e3",
      R"("é\u00e9\ud83d\ude00")",
      "[]",
      "{}",
      R"({"b":1,"a":[true,false,null,{"c":"d"}],"e":{}})",
      R"({"k":1,"z":2,"k":{"x":[1,2]}})",
      R"([{"a":1,"a":2},{"a":3}])",
      R"({"":0,"\u0000":1})",
      // refused
      "",
      "{",
      R"({"a":1,})",
      "[1,2",
      R"({"a":1} {})",
      "[] x",
      "nul",
      "[\"\xff\"]",
      "/* */ {}",
      "{'a':1}",
  };
  for (const char* text : texts) {
    // Without exceptions the library returns a discarded value for bad text, so refusals can be
    // compared like results.
    const Json expected = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto got = parse_json(text);
    // Stops the test on a disagreement, so the lines below never compare with a discarded value.
    ASSERT_EQ(got.has_value(), !expected.is_discarded()) << text;
    if (got) {
      EXPECT_EQ(*got, expected) << text;
      // Equality alone takes 1 and 1.0 for the same number; the written text tells them apart.
      EXPECT_EQ(got->dump(), expected.dump()) << "the same order: " << text;
    }
  }
}

// Duplicate keys are refused in the objects the predicate names, at any depth, and only there;
// the predicate sees the way to each object.
TEST(ParseRecords, RefusesDuplicateKeysInNamedObjectsOnly) {
  // The wanted path is captured by copy because the returned predicate outlives this call.
  const auto at = [](std::vector<std::string> wanted) {
    return [wanted](const std::vector<std::string>& path) { return path == wanted; };
  };
  struct {
    const char* text;
    // The path from the root to the object that must not repeat a key: member names, with "[]" for
    // an element of an array whatever its index, and an empty path for the root. Thus {"l", "[]"}
    // covers both elements of "l", and the repeat in the second one refuses the text, while a
    // repeat in an element of "m" passes.
    std::vector<std::string> record;
    bool read;
  } cases[] = {
      {R"({"a":1,"b":2})", {}, true},
      {R"({"a":1,"a":1})", {}, false},
      {R"({"a":1,"x":{"a":2},"b":[{"a":3}]})", {}, true},
      {R"({"x":{"a":1,"a":2}})", {}, true},
      {R"({"x":{"a":1,"a":2}})", {"x"}, false},
      {R"({"x":{"a":1,"b":2},"a":1,"a":2})", {"x"}, true},
      {R"({"l":[{"a":1},{"a":2,"a":3}]})", {"l", "[]"}, false},
      {R"({"l":[{"a":1},{"a":2}],"m":[{"a":1,"a":2}]})", {"l", "[]"}, true},
      {R"([[{"a":1,"a":2}]])", {"[]", "[]"}, false},
      {R"([[{"a":1,"a":2}]])", {"[]"}, true},
      {R"({"x":{"y":[{"z":{"a":1,"a":2}}]}})", {"x", "y", "[]", "z"}, false},
      {R"({"x":{"y":[{"z":{"a":1,"a":2}}],"q":{"a":1,"a":2}}})", {"x", "q"}, false},
  };
  for (const auto& c : cases) {
    const auto got = parse_records(c.text, at(c.record));
    EXPECT_EQ(got.has_value(), c.read) << c.text;
    if (got) {
      // Where a repeat is tolerated, the value must still match the library's, which keeps the
      // last one.
      EXPECT_EQ(*got, Json::parse(c.text)) << c.text;
    }
  }
}

// Answers crafted to cost the reader the most, of the two kinds whose cost once grew with the
// square of their size: an unknown member holding many empty objects, or many distinct keys. Each
// is read whole, with every element in place (their speed is bench/answer_bench.cpp's).
TEST(ParseDictation, ReadsAnswersFullOfEmptyObjectsOrKeys) {
  // Left open after "x": so that each text below adds its own value and closes the object.
  const std::string head = R"({"id":7,"transcript":"a","mode":"dictation","title":"","output":"a","x":)";
  constexpr std::size_t count = 100000;
  std::string objects = head + "[", keys = head + "{";
  for (std::size_t i = 0; i < count; ++i) {
    objects += i ? ",{}" : "{}";
    keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
  }
  objects += "]}", keys += "}}";
  for (const std::string& text : {objects, keys}) {
    const auto dictation = parse_dictation(text);
    ASSERT_TRUE(dictation);
    EXPECT_EQ(*dictation, (Dictation{7, "a", "dictation", "", "a"}));
    const auto value = parse_json(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->at("x").size(), count);
  }
  // Copied, because the parsed answer it comes from is gone at the end of this statement.
  const Json members = parse_json(keys)->at("x");
  EXPECT_EQ(members.begin().key(), "0");
  EXPECT_EQ(members.at("99999"), 99999);
  EXPECT_EQ((--members.end()).key(), "99999");
  // Cutting the head off leaves the object of keys and the brace that closed the answer, which
  // here closes the new object begun with "error".
  EXPECT_EQ(server_error_text(500, R"({"error":"Quota dépassé","x":)" + keys.substr(head.size())), "Quota dépassé");
}

TEST(CreatedAt, ReadsTheFirstSixDigitRunsAsUtc) {
  const int64_t may_first = 1714558830000;  // 2024-05-01 10:20:30 UTC
  // Only the digits count: the fraction and the offset after the sixth run are ignored, so
  // 12:20:30+02:00 is read as 12:20:30 UTC, two hours after the first row. Fewer than six runs, or
  // a year too long to hold, give 0, the same result as the epoch itself; times before 1970 are
  // negative.
  const std::pair<const char*, int64_t> cases[] = {
      {"2024-05-01T10:20:30.123Z", may_first},
      {"2024-05-01T12:20:30+02:00", may_first + 2 * 3600 * 1000},
      {"2024-05-01", 0},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024/05/01 10h20m30s", may_first},
      {"0000-03-01T00:00:00Z", -62162035200000},
      {"99999999999999999999-01-01T00:00:00Z", 0},
      {"", 0},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(created_at_to_ms(text), ms) << text;
}

TEST(SecureOrLoopback, TlsEverywhereOrPlainHttpOnThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://kivo.app/desktop/latest.json", true},
      {"HTTPS://Kivo.App/x", true},
      {"https://127.0.0.1:8443/x", true},
      {"http://127.0.0.1:47405/desktop/latest.json", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:9/x", true},
      {"http://kivo.app/desktop/latest.json", false},
      {"http://127.0.0.1.kivo.app/x", false},
      {"http://127.0.0.1@kivo.app/x", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.256/x", false},
      {"http://[::2]/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///usr/bin/kivo", false},
      {"https://", false},
      {"/desktop/latest.json", false},
      {"", false},
  };
  for (const auto& [url, accepted] : cases) EXPECT_EQ(secure_or_loopback(url), accepted) << url;
}

// The server a connection is kept for: the same whatever the path, the case of the host or a
// port written or not.
TEST(OriginOf, SchemeHostAndPortWrittenOut) {
  // A port left out becomes 443 for https and 80 for http, an IPv6 host keeps its brackets, and
  // text that is not an absolute URL gives an empty origin.
  const std::pair<const char*, const char*> cases[] = {
      {"https://kivo.app/api/m/dictate", "https://kivo.app:443"},
      {"HTTPS://Kivo.App:443/", "https://kivo.app:443"},
      {"http://127.0.0.1:47403/desktop/latest.json?x=1", "http://127.0.0.1:47403"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"/api/m/dictate", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

// How long a server keeps an idle connection, by its headers as libcurl hands them over (line
// ending included).
TEST(AnnouncedKeepAlive, TheTimeoutOfAKeepAliveHeaderOnly) {
  using std::chrono::seconds;
  // The header name must match whole, in any case, and the timeout may come after other
  // parameters, with spaces or quotes. Its value must be digits only and fit: "5s", "-3" and the
  // overlong number announce nothing. A timeout of 0 is a real answer and not the same as none.
  const std::pair<const char*, std::optional<seconds>> cases[] = {
      {"Keep-Alive: timeout=5, max=1000\r\n", seconds(5)},
      {"keep-alive:timeout=2\r\n", seconds(2)},
      {"KEEP-ALIVE: max=100, Timeout = 15\r\n", seconds(15)},
      {"Keep-Alive: timeout=\"4\"\r\n", seconds(4)},
      {"Keep-Alive: timeout=0\r\n", seconds(0)},
      {"Keep-Alive: max=100\r\n", std::nullopt},
      {"Keep-Alive: timeout=\r\n", std::nullopt},
      {"Keep-Alive: timeout=-3\r\n", std::nullopt},
      {"Keep-Alive: timeout=5s\r\n", std::nullopt},
      {"Keep-Alive: timeout=99999999999999999999999\r\n", std::nullopt},
      {"X-Keep-Alive: timeout=5\r\n", std::nullopt},
      {"Connection: keep-alive\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& [line, timeout] : cases) EXPECT_EQ(announced_keep_alive(line), timeout) << line;
}

TEST(FormEncode, KeepsOrderAndEscapes) {
  // Each UTF-8 byte is escaped by itself, so é becomes %C3%A9; a space becomes %20, not a plus
  // sign, and the & inside a value becomes %26 so that it does not start a new field.
  EXPECT_EQ(form_encode({{"q", "réunion à 10h&co"}, {"limit", "200"}}), "q=r%C3%A9union%20%C3%A0%2010h%26co&limit=200");
  // An empty value keeps its name and equals sign instead of being dropped.
  EXPECT_EQ(form_encode({{"q", ""}, {"limit", "200"}}), "q=&limit=200");
}

}  // namespace
}  // namespace kivo::api

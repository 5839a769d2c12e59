// The update service's pieces: version order, the feed, signatures, the archive and the rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fakes.h"
#include "support/update_kit.h"
#include "update/archive.h"
#include "update/failure_texts.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "update/version.h"

namespace kivo::update {
namespace {

using testing::MinisignKey;
using testing::TarEntry;
using testing::TempDir;
using testing::make_tar_gz;
using testing::read_file;
using testing::write_file;

// Numbers compare as numbers, so 1.0.9 comes before 1.0.10 and beta.2 before beta.11, where a text
// comparison would reverse both. A pre-release comes before its release, and in a pre-release a
// number comes before a word: alpha.1, then alpha.beta.
TEST(Version, OrdersBySemanticVersionPrecedence) {
  // Each version precedes the next.
  const char* ascending[] = {
      "0.9.9",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1", "1.0.0",       "1.0.4",         "1.0.5-rc.1",       "1.0.5",      "1.0.9",        "1.0.10",
      "1.1.0",      "1.10.0",      "2.0.0"};
  // Checks neighbours only, each pair in both directions, so a new version must be inserted at its
  // exact place in the list.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    // Must come before the comparisons, which dereference both results.
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(*b > *a) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after the '+' takes no part in the comparison: two builds of 1.0.5-rc.1 are the
  // same version.
  struct {
    const char *a, *b;
  } equal[] = {{"1.0.4", "1.0.4"}, {"1.0.4+build.7", "1.0.4"}, {"1.0.5-rc.1+x", "1.0.5-rc.1+y"}};
  for (const auto& c : equal) EXPECT_TRUE(*parse_version(c.a) == *parse_version(c.b)) << c.a << " = " << c.b;
}

// Besides missing or extra parts, this refuses leading zeros, also in a numeric pre-release part
// (1.0.4-01), empty identifiers, surrounding spaces and letters outside ASCII. The last text has a
// first number of twenty nines, more than 64 bits can hold, and must be refused rather than
// wrapped around.
TEST(Version, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"", "1", "1.0", "1.0.4.1", "v1.0.4", "01.0.4", "1.00.4", "1.0.x", "1.0.-4", "1.0.4-", "1.0.4-01", "1.0.4-a..b",
        "1.0.4+", "1.0.4+a+b", "1.0.4 ", " 1.0.4", "1.0.4-é", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

// What a release's trusted comment says it is, and whether that is the release to install for a
// feed offering 1.0.5 to a running 1.0.4.
TEST(SignedVersion, TheTrustedCommentMustNameTheOfferedVersionNewerThanTheRunningOne) {
  // The version counts only as a separate word right after the word "kivo", in either case, with
  // spaces or tabs between. A "kivo" followed by something else is passed over, as in "kivo test
  // build, kivo 1.0.5". Naming the same version twice is fine, but two different ones name none.
  // The whole number is compared, so 1.0.50 does not pass for 1.0.5.
  struct {
    std::string comment;
    std::optional<std::string> named;  // nothing: it names no single version
    std::string user;                  // the check's text, empty when it passes
  } cases[] = {
      {"kivo 1.0.5", "1.0.5", ""},
      {"Kivo 1.0.5 linux-x86_64 2026-03-01", "1.0.5", ""},
      {"timestamp:1767225600\tkivo\t1.0.5", "1.0.5", ""},
      {"  kivo   1.0.5  ", "1.0.5", ""},
      {"kivo 1.0.5+build.7", "1.0.5", ""},
      {"kivo test build, kivo 1.0.5", "1.0.5", ""},
      {"kivo 1.0.5 (again: kivo 1.0.5)", "1.0.5", ""},
      {"kivo 1.0.0 linux-x86_64", "1.0.0", kWrongVersionText},
      {"kivo 1.0.5-rc.1", "1.0.5-rc.1", kWrongVersionText},
      {"kivo 1.0.50", "1.0.50", kWrongVersionText},
      {"kivo 1.0.5 kivo 1.0.0", std::nullopt, kWrongVersionText},
      {"kivo test update", std::nullopt, kWrongVersionText},
      {"1.0.5", std::nullopt, kWrongVersionText},
      {"kivo-1.0.5", std::nullopt, kWrongVersionText},
      {"kivo v1.0.5", std::nullopt, kWrongVersionText},
      {"timestamp:1767225600\tfile:kivo-1.0.5.tar.gz\thashed", std::nullopt, kWrongVersionText},
      {"", std::nullopt, kWrongVersionText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto named = version_in_trusted_comment(c.comment);
    EXPECT_EQ(named.has_value(), c.named.has_value());
    // A mismatch in presence is already reported above; this guard keeps the comparison from
    // dereferencing an empty result.
    if (named && c.named) {
      EXPECT_TRUE(*named == *parse_version(*c.named));
    }
    // Offered 1.0.5, running 1.0.4, the same for each row. The error's user text is compared, or
    // an empty text when the check passes.
    const auto checked = check_signed_version(c.comment, "1.0.5", "1.0.4");
    EXPECT_EQ(checked ? std::string() : checked.error().user, c.user);
  }

  // The offered version itself not newer: an old build offered as what it is.
  const auto same = check_signed_version("kivo 1.0.4", "1.0.4", "1.0.4");
  // Here the comment does name the offered version, so the refusal must come from the second
  // condition and carry the other text. The same "kivo 1.0.0" offered as 1.0.5 gives
  // kWrongVersionText in the table above.
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().user, kNotNewerText);
  EXPECT_EQ(same.error().detail, "the archive was signed as “kivo 1.0.4”, not newer than the running 1.0.4");
  const auto older = check_signed_version("kivo 1.0.0", "1.0.0", "1.0.4");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().user, kNotNewerText);
}

TEST(Feed, OffersOnlyANewerVersionWithThisPlatformsArchive) {
  // Holds only when the tests are built for 64-bit x86 Linux. The rows below pass the key
  // explicitly and do not depend on it.
  EXPECT_EQ(platform_key(), "linux-x86_64");
  const std::string entry = R"({"url":"https://u.example/k.tar.gz","signature":"c2ln"})";
  // A result is one of three things: an error, a success without an update, or a success with one.
  // The version is compared before the platform is looked up, so a feed for other systems is an
  // error only once it has something newer. The notes are checked before the platform too: with
  // notes that are not text and no platforms, the error is about the notes.
  struct Case {
    std::string running, feed;
    std::optional<std::string> offered;  // nothing: no update
    std::string error;                   // part of the error text, empty when none
  } cases[] = {
      {"1.0.4",
       R"({"version":"1.0.5","notes":"Mieux","pub_date":"2026-03-01T12:00:00Z","platforms":{"linux-x86_64":)" + entry +
           "}}",
       "1.0.5", ""},
      {"1.0.4", R"({"version":"1.0.4","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, ""},
      {"1.0.4", R"({"version":"1.0.3","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, ""},
      {"1.0.9", R"({"version":"1.0.10","platforms":{"linux-x86_64":)" + entry + "}}", "1.0.10", ""},
      {"1.0.5", R"({"version":"1.0.5-rc.1","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, ""},
      {"1.0.4", R"({"version":"1.0.4+build.2","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt, ""},
      // Other platforms only: nothing to say while no newer version exists, an error once one does.
      {"1.0.4", R"({"version":"1.0.4","platforms":{"darwin-x86_64":)" + entry + "}}", std::nullopt, ""},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"darwin-x86_64":)" + entry + "}}", std::nullopt,
       "offers nothing for linux-x86_64"},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", std::nullopt, "no `url`"},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"linux-x86_64":{"url":"https://u.example/k"}}})", std::nullopt,
       "no `signature`"},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"linux-x86_64":{"url":"","signature":"c2ln"}}})", std::nullopt,
       "no `url`"},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"linux-x86_64":{"url":7,"signature":"c2ln"}}})", std::nullopt,
       "no `url`"},
      {"1.0.4", R"({"version":"1.0.5","platforms":{"linux-x86_64":"https://u.example/k"}})", std::nullopt,
       "offers nothing"},
      {"1.0.4", R"({"platforms":{}})", std::nullopt, "no `version`"},
      {"1.0.4", R"({"version":105,"platforms":{}})", std::nullopt, "no `version`"},
      {"1.0.4", R"({"version":"1.0","platforms":{}})", std::nullopt, "not a semantic version"},
      {"1.0.4", R"({"version":"1.0.5"})", std::nullopt, "no `platforms`"},
      {"1.0.4", R"({"version":"1.0.5","notes":["a"],"platforms":{}})", std::nullopt, "`notes` is not text"},
      {"1.0.4", "<html>Not found</html>", std::nullopt, "not a JSON object"},
      {"1.0.4", R"(["1.0.5"])", std::nullopt, "not a JSON object"},
      {"1.0.4", "", std::nullopt, "not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto result = evaluate_feed(c.feed, c.running, "linux-x86_64");
    // A row with an error text expects a failure and ends at the continue, so its offered value is
    // never looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.feed;
      EXPECT_NE(result.error().detail.find(c.error), std::string::npos) << c.feed << " → " << result.error();
      // The expected user text is chosen from the row's own error text. A new row for a missing
      // platform must therefore begin with "offers nothing", or it will be held against
      // kFeedUnreadableText.
      EXPECT_EQ(result.error().user,
                c.error.starts_with("offers nothing") ? kNotForThisSystemText : kFeedUnreadableText);
      continue;
    }
    ASSERT_TRUE(result) << c.feed << " → " << result.error();
    // Compares whether there is an offer before the lines below dereference it. A row without one
    // has nothing more to check.
    ASSERT_EQ(result->has_value(), c.offered.has_value()) << c.feed;
    if (!c.offered) continue;
    EXPECT_EQ((*result)->version, *c.offered);
    EXPECT_EQ((*result)->url, "https://u.example/k.tar.gz");
    EXPECT_EQ((*result)->signature, "c2ln");
  }
  // Relies on the first row being the one with notes and a publication date; keep it first when
  // adding rows.
  const auto full = evaluate_feed(cases[0].feed, "1.0.4", "linux-x86_64");
  EXPECT_EQ((*full)->notes, "Mieux");
  EXPECT_EQ((*full)->pub_date, "2026-03-01T12:00:00Z");
}

// Decoding must be strict enough that each accepted text has one spelling. "AB==" shows why: its
// twelve bits are one zero byte and the leftover bits 0001, so a lenient decoder would read it as
// the same byte as "AA==" and write it back differently.
TEST(Base64, ReadsOnlyTheTextsItWrites) {
  // Texts of the alphabet, padded: each reads as the bytes it spells, which write back as itself.
  for (const std::string text : {"", "AA==", "AAA=", "AAAA", "AAA/", "+/+/", "S2l2bw=="}) {
    const auto bytes = base64_decode(text);
    ASSERT_TRUE(bytes) << text;
    // The round trip is what proves the decoded bytes right, as their values are not compared with
    // anything else.
    EXPECT_EQ(base64_encode(*bytes), text);
  }
  // Short, badly padded, with bits left over, padding inside, other characters, the other alphabet.
  std::vector<std::string> refused = {"A",    "AA",   "AAA",    "AA=",   "AA===",  "AAAA=", "AB==",
                                      "AAB=", "=AAA", "AA==AA", " AAAA", "AAAA\n", "AA-_",  std::string("AA\0A", 4)};
  // A byte from 0x80 up where the '/' of "AAA/" was: it spells nothing, whatever a decoder makes of it.
  for (int byte = 0x80; byte <= 0xff; ++byte) refused.push_back("AAA" + std::string(1, static_cast<char>(byte)));
  // Includes each of the 128 bytes from 0x80 to 0xff in the last place, where using a signed char
  // as a table index would go wrong. PrintToString keeps the NUL and the other unprintable bytes
  // visible in a failure.
  for (const auto& text : refused) EXPECT_FALSE(base64_decode(text)) << ::testing::PrintToString(text);
}

// Two key pairs made with minisign: verification uses the public key of the first, and the second
// plays the foreign signer. The helpers edit one line of a signature file, so a test can damage a
// single part and leave the rest as signed.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.path() / "a");
    std::filesystem::create_directories(tmp.path() / "b");
    // Fails here with a clear message when the keys could not be made. A fatal failure in SetUp
    // also keeps the test body from running, so no test goes on with an empty key.
    ASSERT_TRUE(ours.ok() && theirs.ok()) << "minisign could not make the test keys";
    auto key = parse_public_key(ours.pubkey());
    ASSERT_TRUE(key) << key.error();
    ours_key = *key;
  }
  // The signature file with one of its lines replaced.
  static std::string with_line(const std::string& base64_sig, size_t index, const std::string& line) {
    std::string file = *base64_decode(base64_sig);
    size_t start = 0;
    // Moves to the character after the next line break, once for each line skipped. The index must
    // be that of an existing line: a search that finds nothing gives npos, and adding 1 brings it
    // back to 0.
    for (size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    const size_t end = file.find('\n', start);
    // The range stops before the line break, which stays in place, so the new line is passed
    // without one. On a last line that has no break, end is npos and replace stops at the end of
    // the text.
    file.replace(start, end - start, line);
    return base64_encode(file);
  }
  // Reads what with_line would replace, without its line break. It takes a public key's text as
  // well, since that is also the Base64 of a file with lines.
  static std::string line_of(const std::string& base64_sig, size_t index) {
    const std::string file = *base64_decode(base64_sig);
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
  }

  TempDir tmp;
  MinisignKey ours{tmp.path() / "a"}, theirs{tmp.path() / "b"};
  PublicKey ours_key;
  // The length of 26 is the byte 7f, the 24 characters of text and the line break. The literal is
  // split after \x7f because the E that follows is a hexadecimal digit and would join the escape.
  // With the filler the data is 5026 bytes long.
  const std::string data = std::string(
                               "\x7f"
                               "ELF le nouveau programme\n",
                               26) +
                           std::string(5000, '\x01');
};

TEST_F(Signatures, ThePublicKeyIsTheBase64OfMinisignsFile) {
  // minisign's file: its comment names the key's id (in hexadecimal, without leading zeros, so
  // its length varies with the key), then the key line, "Ed", the id and the key in Base64.
  const auto file = base64_decode(ours.pubkey());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key ")) << *file;
  // Two bytes of algorithm, eight of key id and 32 of key make 42 bytes, which Base64 writes as 56
  // characters.
  EXPECT_EQ(line_of(ours.pubkey(), 1).size(), 56u) << *file;
  uint64_t id = 0;
  // The id is stored with its lowest byte first, so it is put together from byte 7 down to byte 0:
  // bytes 01 02 followed by six zeros give 0x201.
  for (int i = 7; i >= 0; --i) id = id << 8 | ours_key.key_id[i];
  // The fixed words before the id are 39 characters long. Comparing numbers instead of text makes
  // the dropped leading zeros harmless.
  EXPECT_EQ(std::stoull(line_of(ours.pubkey(), 0).substr(39), nullptr, 16), id) << "the id read is the one named";
  struct {
    std::string text, error;
  } refused[] = {
      {"", "none is configured"},
      {"not base64!", "invalid Base64"},
      {base64_encode("RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"), "not a minisign public-key file"},
      {base64_encode("untrusted comment: x\nRWQAAAA=\n"), "malformed key line"},
  };
  // The four refusals share one user text, so only the detail shows which check answered.
  for (const auto& c : refused) {
    const auto key = parse_public_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_NE(key.error().detail.find(c.error), std::string::npos) << key.error();
    EXPECT_EQ(key.error().user, kNotConfiguredText);
  }
}

TEST_F(Signatures, AcceptPrehashedAndLegacySignaturesOfTheSameFile) {
  for (bool legacy : {false, true}) {
    const std::string sig = ours.sign(data, legacy);
    ASSERT_FALSE(sig.empty());
    // Makes sure the signer really produced both kinds: "Ed" marks a signature of the data itself,
    // "ED" one of its hash. Without this, both rounds could pass on the same kind.
    EXPECT_EQ(base64_decode(line_of(sig, 1))->substr(0, 2), legacy ? "Ed" : "ED");
    const auto verified = verify_signature(data, sig, ours_key);
    ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    // What comes back is the comment without its "trusted comment: " prefix, ready for a caller to
    // look for a version in it.
    EXPECT_EQ(*verified, "kivo test update") << "the signed comment, as the signer wrote it";
  }
}

// Each case alters one thing and names the check that must notice it, for both kinds of signature.
// A decoded signature line is two bytes of algorithm, eight of key id and 64 of signature, and the
// offsets used below follow from that.
TEST_F(Signatures, RefuseEveryChange) {
  std::string changed_data = data;
  // Flips one bit and keeps the length. Offset 100 lies in the filler, past the first 26 bytes.
  changed_data[100] ^= 1;
  for (bool legacy : {false, true}) {
    const std::string sig = ours.sign(data, legacy);
    const std::string by_them = theirs.sign(data, legacy);
    // Their signature under our key id: only the cryptography can tell.
    std::string forged_raw = *base64_decode(line_of(by_them, 1));
    const std::string ours_raw = *base64_decode(line_of(sig, 1));
    // Puts our key id over theirs, at bytes 2 to 9. The id comparison then passes, and the
    // signature itself has to fail.
    forged_raw.replace(2, 8, ours_raw.substr(2, 8));
    std::string flipped_raw = ours_raw;
    // Byte 20 is past the key id, which ends at byte 9, so the id still matches and the error is
    // about the content.
    flipped_raw[20] ^= 1;
    std::string other_algorithm = ours_raw;
    // Turns "Ed" into "ED" or the reverse, so a signature made over the data is checked against
    // its hash, or the other way round. It must not verify under the other reading.
    other_algorithm[1] = legacy ? 'D' : 'd';
    struct {
      const char* what;
      std::string data, sig, error;
    } cases[] = {
        {"a changed byte", changed_data, sig, "does not match its content"},
        {"another key", data, by_them, "signed with another key"},
        {"another key under our key id", data, with_line(by_them, 1, base64_encode(forged_raw)),
         "does not match its content"},
        {"a changed signature byte", data, with_line(sig, 1, base64_encode(flipped_raw)), "does not match its content"},
        {"the other algorithm", data, with_line(sig, 1, base64_encode(other_algorithm)), "does not match its content"},
        {"a changed trusted comment", data, with_line(sig, 2, "trusted comment: kivo test update 2"),
         "trusted comment does not match"},
        {"their trusted comment", data, with_line(sig, 3, line_of(by_them, 3)), "trusted comment does not match"},
        {"a missing line", data, base64_encode(line_of(sig, 0) + "\n" + line_of(sig, 1) + "\n"),
         "not a minisign signature"},
        {"not Base64", data, "UlVR!", "not Base64"},
        {"a short signature", data, with_line(sig, 1, "RUQAAAA="), "malformed"},
    };
    for (const auto& c : cases) {
      const auto verified = verify_signature(c.data, c.sig, ours_key);
      ASSERT_FALSE(verified) << c.what << (legacy ? " (legacy)" : " (prehashed)");
      EXPECT_NE(verified.error().detail.find(c.error), std::string::npos) << c.what << ": " << verified.error();
      // The user gets the same text whatever was altered; the cause is only in the detail.
      EXPECT_EQ(verified.error().user, kBadSignatureText) << c.what;
    }
  }
}

// The destination lies two levels below the temporary folder, so an entry that climbs one or two
// levels still lands where outside() can see it. "../evil", for instance, would appear as
// install/evil.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dest); }
  // Everything under the temporary folder but outside the destination.
  std::vector<std::string> outside() const {
    // The "install" folder is itself outside the destination and is always found, so a clean
    // result is a list with that one path, not an empty list.
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
      if (!e.path().string().starts_with(dest.string())) found.push_back(e.path().string());
    return found;
  }
  TempDir tmp;
  std::filesystem::path dest = tmp.path() / "install" / "staging";
};

// The two kinds of link name their targets differently. A symbolic link is relative to its own
// folder, so share/kivo pointing to "../kivo" reaches the kivo at the top, while a hard link gives
// the path from the archive's root, "share/notes.txt".
TEST_F(Extraction, UnpacksFilesFoldersAndLinksThatStayInside) {
  const auto archive = make_tar_gz({{"./", TarEntry::directory, "", 0755},
                                    {"kivo", TarEntry::file, "#!/bin/sh\n", 0755},
                                    {"share/", TarEntry::directory, "", 0755},
                                    {"share/notes.txt", TarEntry::file, "Nouveautés"},
                                    {"share/kivo", TarEntry::symlink, "../kivo"},
                                    {"share/same", TarEntry::symlink, "./notes.txt"},
                                    {"share/copy", TarEntry::hardlink, "share/notes.txt"}});
  const auto result = extract_tar_gz(archive, dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest / "kivo"), "#!/bin/sh\n");
  // Masks out all but the owner's execute bit, so the result does not depend on the umask for
  // group and others.
  EXPECT_EQ(std::filesystem::status(dest / "kivo").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(read_file(dest / "share" / "notes.txt"), "Nouveautés");
  // Reads the link without following it: its target must be kept as written, not resolved to a
  // full path.
  EXPECT_EQ(std::filesystem::read_symlink(dest / "share" / "kivo"), "../kivo");
  EXPECT_EQ(read_file(dest / "share" / "same"), "Nouveautés");
  EXPECT_EQ(read_file(dest / "share" / "copy"), "Nouveautés");
  EXPECT_TRUE(outside().size() == 1 && outside()[0] == (tmp.path() / "install").string());
}

TEST_F(Extraction, RefusesEveryEntryThatCouldLeaveTheFolder) {
  // A valid entry comes first in nearly every case, so the refusal is due to the second entry and
  // not to an archive with nothing usable in it.
  const TarEntry ok{"kivo", TarEntry::file, "new"};
  // Names are judged by their components and not by where they end up: "share/../evil" would stay
  // inside and is refused all the same, as is a link that leaves and comes back. In the write
  // through a link, the link to "." is harmless alone, but the file after it would pass through it
  // and land on kivo at the top.
  struct {
    const char* what;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"an absolute name", {ok, {(tmp.path() / "evil").string(), TarEntry::file, "x"}}},
      {"a parent component", {ok, {"../evil", TarEntry::file, "x"}}},
      {"a parent component deeper down", {ok, {"share/../../evil", TarEntry::file, "x"}}},
      {"a parent component that would stay inside", {ok, {"share/../evil", TarEntry::file, "x"}}},
      {"a link to an absolute path", {ok, {"evil", TarEntry::symlink, tmp.path().string()}}},
      {"a link climbing out", {ok, {"evil", TarEntry::symlink, "../../"}}},
      {"a link climbing out from a folder", {ok, {"share/evil", TarEntry::symlink, "../.."}}},
      {"a link climbing out then back", {ok, {"evil", TarEntry::symlink, "../staging/kivo"}}},
      {"an empty link", {ok, {"evil", TarEntry::symlink, ""}}},
      {"a hard link to an absolute path", {ok, {"evil", TarEntry::hardlink, (tmp.path() / "x").string()}}},
      {"a hard link climbing out", {ok, {"evil", TarEntry::hardlink, "../x"}}},
      {"a write through a link", {{"share", TarEntry::symlink, "."}, {"share/kivo", TarEntry::file, "x"}}},
      {"a device", {ok, {"evil", TarEntry::device}}},
      {"a pipe", {ok, {"evil", TarEntry::fifo}}},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty destination, because a refused archive may already have
    // unpacked its first entry there.
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(dest);
    const auto result = extract_tar_gz(make_tar_gz(c.entries), dest);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().user, kUnsafeArchiveText) << c.what << ": " << result.error();
    // Checks the disk and not just the answer: a refusal that came after something was written
    // outside would fail here.
    EXPECT_EQ(outside(), std::vector<std::string>{(tmp.path() / "install").string()}) << c.what;
  }
}

TEST_F(Extraction, RefusesWhatIsNotAGzippedTarArchive) {
  std::string noise(100000, '\0');
  // Fills the buffer with bytes that vary but are the same on each run; the byte at index 1 is
  // 0xbb. Such content compresses badly, so the archive stays large and half of it ends in the
  // middle of the file's content.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string truncated = make_tar_gz({{"kivo", TarEntry::file, noise}});
  truncated.resize(truncated.size() / 2);
  // An archive without entries is well formed but has nothing to install, and is refused like the
  // damaged ones. They get the unusable text, which keeps them apart from the unsafe archives
  // above.
  for (const std::string& archive : {std::string(), std::string("not an archive"), truncated, make_tar_gz({})}) {
    const auto result = extract_tar_gz(archive, dest);
    ASSERT_FALSE(result) << archive.size() << " bytes";
    EXPECT_EQ(result.error().user, kUnusableArchiveText) << result.error();
  }
}

TEST(ReplaceExecutable, RenamesTheUnpackedProgramOverTheInstalledOneKeepingItsPermissions) {
  TempDir tmp;
  const auto exe = tmp.path() / "kivo";
  // Sits beside the program, so both are on one file system, which a rename needs.
  const auto unpacked = tmp.path() / ".kivo-update-x";
  std::filesystem::create_directories(unpacked);
  write_file(exe, "old");
  ::chmod(exe.c_str(), 0750);

  // Without the program, or with a link in its place, nothing changes.
  for (const auto& [what, prepare] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"missing", [] {}},
           {"a link", [&] { std::filesystem::create_symlink(exe, unpacked / "kivo"); }},
           {"a folder", [&] { std::filesystem::create_directory(unpacked / "kivo"); }}}) {
    // Clears what the previous case left. For a symbolic link, remove_all deletes the link and not
    // its target, so the installed program survives.
    std::filesystem::remove_all(unpacked / "kivo");
    prepare();
    const auto result = replace_executable(unpacked, exe);
    ASSERT_FALSE(result) << what;
    // All three cases give the same answer: only a regular file counts as the program. A link
    // followed here would lead back to the installed program itself.
    EXPECT_NE(result.error().detail.find("no program named kivo"), std::string::npos) << result.error();
    EXPECT_EQ(read_file(exe), "old") << what;
  }
  // The last case left a folder under this name, which would keep the file below from being
  // created.
  std::filesystem::remove_all(unpacked / "kivo");

  write_file(unpacked / "kivo", "new");
  ::chmod((unpacked / "kivo").c_str(), 0600);
  // The mode of the new file, 0600, differs from the installed 0750, so the check further down can
  // tell whose permissions were kept. The inode number is noted to tell a replaced file from a
  // rewritten one.
  struct stat before {};
  ::stat(exe.c_str(), &before);
  ASSERT_TRUE(replace_executable(unpacked, exe));
  EXPECT_EQ(read_file(exe), "new");
  struct stat after {};
  ::stat(exe.c_str(), &after);
  // The mask drops the file type and keeps the permission bits together with the set-id and sticky
  // bits, so none of those may be added either.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed in, not the old one rewritten";
  // The program was moved and not copied, so nothing is left under its old name.
  EXPECT_FALSE(std::filesystem::exists(unpacked / "kivo"));
}

}  // namespace
}  // namespace kivo::update

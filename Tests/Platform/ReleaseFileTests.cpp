/*
 * These tests cover parsing a release file of KEY=VALUE lines into a map, the UTF-8 check and
 * repair functions, and how MainBundle finds an executable's folder. Parsing either yields every
 * pair or rejects the whole file, so one bad line, a repeated key or ill-formed UTF-8 gives
 * nullopt. MainBundle reads version and identifier from a release file in the parent of the
 * executable's bin folder. When that file is missing or does not parse, the bundle path is the
 * executable's own folder and both values are empty.
 */
#include "Platform/MainBundle.h"
#include "Platform/ReleaseFile.h"
#include "Platform/UTF8Validation.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

TEST(ReleaseFile, Parsing) {
    // Values keep their surrounding spaces and any later '=', blank lines are skipped, and a last
    // line with no newline still counts. Rejection comes from a line without '=', an empty key, a
    // repeated key, or bytes that are not well-formed UTF-8.
    const std::pair<std::string, std::optional<Values>> cases[] = {
        {"ID=com.quarnesh.lorvane\nVERSION=1.4.3\n", Values{{"ID", "com.quarnesh.lorvane"}, {"VERSION", "1.4.3"}}},
        {"\nA=\n\nB=x=y\nC= spaced \n", Values{{"A", ""}, {"B", "x=y"}, {"C", " spaced "}}},
        {"A=1", Values{{"A", "1"}}},
        {"", Values{}},
        {"A=1\nbroken\n", std::nullopt},
        {"=x\n", std::nullopt},
        {"A=1\nA=1\n", std::nullopt},
        {"A=\xFF\n", std::nullopt},
        {"A=\xC0\xAF\n", std::nullopt},  // an overlong "/"
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(platform::parseReleaseFile(text), expected) << text;
    }
}

TEST(UTF8Validation, WellFormedOnly) {
    EXPECT_TRUE(platform::isValidUTF8("Лорвейн 🎙"));
    // The explicit length keeps the NUL, which a plain C string would end at; a NUL is a valid
    // one-byte character.
    EXPECT_TRUE(platform::isValidUTF8(std::string("a\0b", 3)));
    for (const char* bad : {"\x80", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"}) {
        EXPECT_FALSE(platform::isValidUTF8(bad)) << bad;
    }
    // Runs of ASCII are checked eight bytes at a time: faults before, inside and after such runs.
    EXPECT_TRUE(platform::isValidUTF8("seventeen letters\u00e9 and then a much longer tail of ASCII"));
    // A hex escape runs on over the letters a-f, so the bytes before them end their own literal.
    for (const std::string bad : {"\x80" "abcdefghijklmnop", "abcdefgh\xC3", "abcdefghijk\xE2\x82xyzxyzxyz",
                                  "abcdefghabcdefgh\xFF", "abcdefg\xED\xA0\x80" "abcdefgh"}) {
        // The faults sit before, inside and after eight-byte ASCII runs, so the fast path and the
        // byte-by-byte path must both catch them.
        EXPECT_FALSE(platform::isValidUTF8(bad)) << bad;
    }
}

// A lead byte plus the continuation bytes that are still valid for it forms one subpart and
// becomes one U+FFFD, while a byte that cannot begin any valid sequence becomes one U+FFFD on its
// own.
TEST(UTF8Validation, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
    // Expected values are UTF-8 text, so the NUL case has size 4: one byte for the NUL and three
    // for U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"caf\xc3\xa9 \xf0\x9f\x8e\x84", "café 🎄"},  // well-formed: unchanged
        {std::string("\0\xFF", 2), std::string("\0\uFFFD", 4)},
        // Stray continuation bytes and bytes never used: one each.
        {"a\x80"
         "b",
         "a\uFFFDb"},
        {"\x80\xBF\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xC1\xF5\xF8\xFE\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A truncated form is one subpart, whatever follows it.
        {"\xc3", "\uFFFD"},
        {"\xE2\x82", "\uFFFD"},
        {"\xE2\x82x\xC3", "\uFFFDx\uFFFD"},
        {"\xF0\x9F\x8E", "\uFFFD"},
        {"\xF0\x9F\x8E\xE2\x82\xAC", "\uFFFD€"},
        {"\xE2\x82\xE2\x82", "\uFFFD\uFFFD"},
        // Overlong forms: the lead cannot start one, so every byte stands alone.
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Surrogates and code points past U+10FFFF: likewise.
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},
        // A sequence that is too long is a valid form followed by a stray byte.
        {"\xC3\xA9\x80", "é\uFFFD"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(platform::wellFormedUTF8(bytes), expected) << bytes;
}

TEST(MainBundle, InstallationOrExecutableFolder) {
    lorvane::testing::TemporaryFolder folder;
    // Creates the bin folder with an empty executable and, when text is given, writes the release
    // file into bin's parent, which is where MainBundle looks for it.
    auto executableIn = [&](const fs::path& bin, const std::optional<std::string>& release) {
        fs::create_directories(bin);
        lorvane::testing::writeFile(bin / "lorvane", "");
        if (release) lorvane::testing::writeFile(bin.parent_path() / "lorvane-release", *release);
        return bin / "lorvane";
    };
    struct Case {
        const char* name;
        fs::path executable;
        fs::path path;
        std::optional<std::string> version;
        std::optional<std::string> identifier;
    };
    const fs::path good = executableIn(folder / "lorvane" / "bin", "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n");
    fs::create_directories(folder / "links");
    // Through the link, the bundle still resolves to the installation folder, not to the folder
    // that holds the link.
    fs::create_symlink(good, folder / "links" / "lorvane");
    // In the last three cases the bundle falls back to the executable's own folder with no version
    // or identifier. The release file is absent, fails to parse because of a duplicate key, or
    // sits beside a folder that is not named bin.
    const Case cases[] = {
        {"installation", good, folder / "lorvane", "1.4.3", "com.quarnesh.lorvane"},
        {"reached through a link", folder / "links" / "lorvane", folder / "lorvane", "1.4.3", "com.quarnesh.lorvane"},
        {"no release file", executableIn(folder / "bare" / "bin", std::nullopt), folder / "bare" / "bin", {}, {}},
        {"release file that does not parse",
         executableIn(folder / "broken" / "bin", "VERSION=1\nVERSION=2\n"),
         folder / "broken" / "bin",
         {},
         {}},
        {"build tree",
         executableIn(folder / "build", "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n"),
         folder / "build",
         {},
         {}},
    };
    for (const Case& testCase : cases) {
        const auto bundle = platform::MainBundle::forExecutable(testCase.executable);
        EXPECT_EQ(bundle.path(), testCase.path) << testCase.name;
        EXPECT_EQ(bundle.shortVersion(), testCase.version) << testCase.name;
        EXPECT_EQ(bundle.identifier(), testCase.identifier) << testCase.name;
    }
}

}  // namespace

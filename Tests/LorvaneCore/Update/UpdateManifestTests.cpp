/*
 * Tests the update code's manifest parser, its version comparison, the channel addresses and the
 * installer error type. UpdateInstaller::parseManifest turns a JSON text into an UpdateManifest of
 * version, digest and optional notes, and throws invalidManifest for anything it refuses.
 * UpdateInstaller::isNewer compares two dotted version strings. Most tests loop over a table and
 * stream each case's name into its expectation, so a failing row identifies itself.
 */
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// 64 lower-case hex characters. The "63 digits" case below drops one of them to show that a
// shorter digest is refused.
const std::string DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds the JSON by plain concatenation with no escaping, so version and digest must not contain
// quotes or backslashes. `rest` is spliced in after the sha256 member and must start with a comma.
// For example, manifestWith("1.4.2", d, ",\"notes\":null") gives
// {"version":"1.4.2","sha256":"d","notes":null}.
std::string manifestWith(const std::string& version, const std::string& digest, const std::string& rest = "") {
    return R"({"version":")" + version + R"(","sha256":")" + digest + "\"" + rest + "}";
}

TEST(UpdateManifest, AcceptedManifests) {
    std::string upper = DIGEST;
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Fullwidth 0 and fullwidth a, 32 times each.
    std::string fullwidth;
    for (int index = 0; index < 32; ++index) fullwidth += "\xEF\xBC\x90\xEF\xBD\x81";
    // The whole expected manifest is compared with ==, so a notes value, a missing notes member
    // and a null notes member are each told apart.
    struct Case {
        const char* name;
        std::string body;
        UpdateManifest expected;
    };
    // The parser hands back version and digest byte for byte as given: upper-case, fullwidth and
    // non-ASCII-digit forms are not normalised. Unknown keys are ignored, and a null notes member
    // reads as absent.
    const Case cases[] = {
        {"notes", manifestWith("1.4.2", DIGEST, R"(,"notes":"Что нового")"), {"1.4.2", DIGEST, "Что нового"}},
        {"notes missing", manifestWith("10.0.0", DIGEST), {"10.0.0", DIGEST, std::nullopt}},
        {"notes null", manifestWith("1.4.2", DIGEST, R"(,"notes":null)"), {"1.4.2", DIGEST, std::nullopt}},
        {"extra keys",
         manifestWith("1.4.2", DIGEST, R"(,"size":12,"channel":{"x":1})"),
         {"1.4.2", DIGEST, std::nullopt}},
        {"upper-case digest", manifestWith("1.4.2", upper), {"1.4.2", upper, std::nullopt}},
        {"fullwidth digest", manifestWith("1.4.2", fullwidth), {"1.4.2", fullwidth, std::nullopt}},
        {"arabic-indic digits",
         manifestWith("\xD9\xA1.\xD9\xA4.\xD9\xA2", DIGEST),
         {"\xD9\xA1.\xD9\xA4.\xD9\xA2", DIGEST, std::nullopt}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(UpdateInstaller::parseManifest(testCase.body), testCase.expected) << testCase.name;
    }
}

TEST(UpdateManifest, MalformedManifestsAreInvalid) {
    // Each body breaks one rule: the JSON type, a member's type, the version's shape (exactly
    // three non-empty pieces with no suffix or blank) or the digest's length and characters.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "version 1.4.2"},
        {"an array", "[" + manifestWith("1.4.2", DIGEST) + "]"},
        {"version missing", R"({"sha256":")" + DIGEST + "\"}"},
        {"version a number", R"({"version":1.4,"sha256":")" + DIGEST + "\"}"},
        {"sha256 missing", R"({"version":"1.4.2"})"},
        {"notes a number", manifestWith("1.4.2", DIGEST, R"(,"notes":3)")},
        {"two pieces", manifestWith("1.4", DIGEST)},
        {"four pieces", manifestWith("1.4.2.0", DIGEST)},
        {"empty piece", manifestWith("1..2", DIGEST)},
        {"suffix", manifestWith("1.4.2-beta", DIGEST)},
        {"leading blank", manifestWith(" 1.4.2", DIGEST)},
        {"63 digits", manifestWith("1.4.2", DIGEST.substr(1))},
        {"a g", manifestWith("1.4.2", "g" + DIGEST.substr(1))},
        {"a combining mark", manifestWith("1.4.2", DIGEST.substr(1) + "a\xCC\x81")},
    };
    for (const auto& [name, body] : cases) {
        // ADD_FAILURE rather than FAIL lets the loop go on to the remaining bodies after one is
        // wrongly accepted.
        try {
            UpdateInstaller::parseManifest(body);
            ADD_FAILURE() << name << " was accepted";
        } catch (const UpdateInstallerError& error) {
            // Every malformed body must give the same error and the same message, whatever was
            // wrong with it.
            EXPECT_EQ(error, UpdateInstallerError::invalidManifest()) << name;
            EXPECT_STREQ(error.what(), "Манифест обновления повреждён или имеет неизвестный формат.");
        }
    }
}

TEST(UpdateVersion, Comparison) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    // Pieces compare as numbers, so "1.10.0" is newer than "1.9.9". A missing piece counts as
    // zero, so "1.4" and "1.4.0" are equal. A non-numeric piece does not make "1.4.x" newer than
    // "1.4.0". "1.4.+2" counts as 2, and dropping the empty piece makes "1..5" read as 1.5.
    const Case cases[] = {
        {"1.10.0", "1.9.9", true},
        {"1.9.9", "1.10.0", false},
        {"2", "1.99.99", true},
        {"1.4.2.1", "1.4.2", true},
        {"1.4.10", "1.4.9", true},
        {"0.0.1", "0.0.0", true},
        {"1.4", "1.4.0", false},
        {"1.4.0", "1.4", false},
        {"1.4.2", "1.4.2", false},
        {"1.4.2", "1.4.2.0", false},
        {"1.4.x", "1.4.0", false},
        {"1.4.1", "1.4.x", true},
        {"1.4.99999999999999999999", "1.4.0", false},  // 20 digits overflow and count 0
        {"1.4.+2", "1.4.1", true},
        {"1.4.-1", "1.4.0", false},
        {"1..5", "1.4", true},  // empty pieces are dropped
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(UpdateInstaller::isNewer(testCase.candidate, testCase.reference), testCase.newer)
            << testCase.candidate << " vs " << testCase.reference;
    }
}

TEST(UpdateChannel, AddressesOfTheBuildsChannel) {
    // By default a channel that never resolves; tests always pass a local one.
    const std::string channel = LORVANE_CONFIGURED_CHANNEL;
    // Both addresses are the channel with a file name appended directly, with no separator added
    // between them.
    EXPECT_EQ(UPDATE_MANIFEST_URL, channel + "update.json");
    EXPECT_EQ(UpdateInstaller::updateArchiveURL("1.4.2"), channel + "Lorvane-1.4.2.zip");
    EXPECT_EQ(UpdateInstallerConfiguration::standard().manifestURL(), UPDATE_MANIFEST_URL);
}

// Errors are equal only when both kind and payload match: the same status is equal, a different
// status is not, and the same text under two kinds is not.
TEST(UpdateInstallerError, DescriptionsAndEquality) {
    EXPECT_STREQ(UpdateInstallerError::httpStatus(404).what(), "Сервер обновлений вернул ошибку HTTP 404.");
    EXPECT_STREQ(UpdateInstallerError::invalidBundle("x").what(), "Проверка нового приложения не пройдена: x");
    EXPECT_STREQ(UpdateInstallerError::appNotWritable().what(),
                 "Не удаётся заменить приложение на месте. Перенесите его в папку, куда у вас есть право записи, и "
                 "запустите оттуда.");
    EXPECT_EQ(UpdateInstallerError::httpStatus(404), UpdateInstallerError::httpStatus(404));
    EXPECT_FALSE(UpdateInstallerError::httpStatus(404) == UpdateInstallerError::httpStatus(500));
    EXPECT_FALSE(UpdateInstallerError::extractionFailed("a") == UpdateInstallerError::invalidBundle("a"));
}

}  // namespace
}  // namespace lorvane

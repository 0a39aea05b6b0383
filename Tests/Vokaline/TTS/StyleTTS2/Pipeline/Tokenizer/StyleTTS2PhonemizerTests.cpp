#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "TestPaths.h"
#include "Vokaline/Support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::runInFreshProcess;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::testHome;
using platform::SystemLogType;
using PhonemizerTable = StyleTTS2Phonemizer::Table;
using Pieces = std::vector<std::string>;
namespace fs = std::filesystem;
using lorvane::testing::kokoroModelFolder;

namespace {

std::shared_ptr<const PhonemizerTable> sharedPhonemizerTable(PhonemizerTable entries) { return std::make_shared<const PhonemizerTable>(std::move(entries)); }

// A small lexicon whose pronunciations use the shorthand capitals, and the
// names of a few capital letters.
StyleTTS2Phonemizer makeStylePhonemizer(PhonemizerTable caseSensitive = {{"A", {"ˈ", "A"}},
                                                          {"N", {"ˈ", "ɛ", "n"}},
                                                          {"S", {"ˈ", "ɛ", "s"}},
                                                          {"U", {"j", "ˈ", "u"}},
                                                          {"Dr", {"d", "ˈ", "ɑ", "k", "t", "ɚ"}}}) {
    return StyleTTS2Phonemizer(sharedPhonemizerTable({{"hello", {"h", "ə", "l", "ˈ", "O"}},
                                      {"world", {"w", "ˈ", "ɜ", "ː", "l", "d"}},
                                      {"us", {"ˈ", "ʌ", "s"}},
                                      {"ai", {"ˈ", "A", "I"}},
                                      {"don't", {"d", "ˈ", "O", "n", "t"}},
                                      {"wellknown", {"w", "ɛ", "l", "n", "ˈ", "O", "n"}},  // the key drops the hyphen
                                      {"three", {"θ", "ɹ", "ˈ", "i"}},
                                      {"boys", {"b", "ˈ", "Y", "z"}},
                                      {"how", {"h", "ˈ", "W"}},
                                      {"empty", {}}}),
                               sharedPhonemizerTable(std::move(caseSensitive)));
}

}  // namespace

TEST(StyleTTS2Phonemizer, ResolvesWordsFromTheLexiconAndLetterNames) {
    const StyleTTS2Phonemizer phonemizer = makeStylePhonemizer();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, world!", "həlˈoʊ , wˈɜːld !"},  // punctuation tokens are pieces of their own
        {"  how  boys\n", "hˈaʊ bˈɔɪz"},         // every shorthand capital expanded
        {"AI", "ˈeɪaɪ"},                         // override unspellable (no "I"): the lexicon
        {"US", "jˈu ˈɛs"},                       // override spelled before the lexicon's "us"
        {"us", "ˈʌs"},
        {"NASA", "ˈɛn ˈeɪ ˈɛs ˈeɪ"},              // all capitals, two to five: letter names
        {"Dr.", "dˈɑktɚ ."},                      // the case-sensitive table as written
        {"don't well-known", "dˈoʊnt wɛlnˈoʊn"},  // apostrophe and hyphen stay inside words
        {"HELLO", "həlˈoʊ"},                      // lexicon before letter names
        {"3 boys", "θɹˈi bˈɔɪz"},                 // numerals spelled out first
        {"«hello»", "« həlˈoʊ »"},
    };
    for (const auto& [text, ipa] : cases) EXPECT_EQ(phonemizer.phonemize(text), ipa) << text;
    EXPECT_EQ(phonemizer.encode("us"), StyleTTS2TextCleaner::encode("ˈʌs", true));
}

TEST(StyleTTS2Phonemizer, LogsUnspellableOverridesAndItsCounts) {
    platform::ScopedSystemLogRecorder log;
    EXPECT_EQ(makeStylePhonemizer().phonemize("AI, US"), "ˈeɪaɪ , jˈu ˈɛs");
    EXPECT_EQ(log->messages("StyleTTS2Phonemizer"),
              (Pieces{"Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back to the "
                      "bundled pronunciation",
                      "Phonemized 3 tokens \u2014 lexicon hits: 2, G2P fallback: 0"}));
    const Pieces lines = log->messages("StyleTTS2Phonemizer");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(log->contains(SystemLogType::notice, lines.front()));
    EXPECT_TRUE(log->contains(SystemLogType::debug, lines.back()));

    // No count line without a lower-case table, and nothing at all for blank text.
    log->clear();
    const StyleTTS2Phonemizer caseSensitiveOnly(nullptr, sharedPhonemizerTable({{"Hi", {"h", "ˈ", "I"}}}));
    EXPECT_EQ(caseSensitiveOnly.phonemize("Hi!"), "hˈaɪ !");
    EXPECT_EQ(caseSensitiveOnly.phonemize(" \n\t\u2028 "), "");
    EXPECT_EQ(makeStylePhonemizer().phonemize("\r\n  "), "");
    EXPECT_TRUE(log->messages().empty());
}

TEST(StyleTTS2Phonemizer, SplitsWordsAndPunctuation) {
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"Dr.", {"Dr", "."}},
        {"don't well-known", {"don't", "well-known"}},
        {"$5", {"$", "5"}},
        {"it\u2019s", {"it", "\u2019", "s"}},
        {" a\n\tb  ", {"a", "b"}},
        {"Hello,world", {"Hello", ",", "world"}},
        {"x😀y", {"x", "😀", "y"}},
        {"ĉe\u0301²", {"ĉe\u0301²"}},  // letters with marks and any number stay in the word
        {"", {}},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(StyleTTS2Phonemizer::splitWords(text), tokens) << text;
}

TEST(StyleTTS2Phonemizer, ExpandsOnlyTheFiveShorthandCapitals) {
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AOIYWBa"), "eɪoʊaɪɔɪaʊBa");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("ˈɛ"), "ˈɛ");
}

// The shared model reads the copy fixture: lower-case letters become phonemes,
// capitals are unknown to it and give no result.
TEST(StyleTTS2Phonemizer, AsksTheSharedModelForOtherWords) {
    runInFreshProcess([] {
        const ScopedEnvironment ci("CI", std::nullopt);
        fs::create_directories(kokoroModelFolder());
        fs::copy(fs::path(VOKALINE_ENGLISH_G2P_DIR) / "kokoro", kokoroModelFolder(), fs::copy_options::recursive);
        platform::ScopedSystemLogRecorder log;
        const StyleTTS2Phonemizer phonemizer = makeStylePhonemizer();
        EXPECT_EQ(phonemizer.phonemize("hello cab"), "həlˈoʊ kæb");
        EXPECT_TRUE(log->contains(SystemLogType::debug, "Phonemized 2 tokens \u2014 lexicon hits: 1, G2P fallback: 1"));
        // Six capitals are not spelled; the model has nothing for them, so they pass as written.
        EXPECT_EQ(phonemizer.phonemize("ABCDEF"), "ABCDEF");
        EXPECT_TRUE(log->contains(SystemLogType::notice, "G2P returned nil for 'ABCDEF'; passing graphemes"));
    });
}

TEST(StyleTTS2Phonemizer, PassesWordsThroughWhenTheModelFails) {
    runInFreshProcess([] {
        const ScopedEnvironment ci("CI", std::nullopt);  // no model files: the load throws
        platform::ScopedSystemLogRecorder log;
        const StyleTTS2Phonemizer phonemizer = makeStylePhonemizer();
        EXPECT_EQ(phonemizer.phonemize("Zyx, hello"), "Zyx , həlˈoʊ");
        EXPECT_EQ(phonemizer.encode("Zyx"), (std::vector<std::int32_t>{0, 42, 67, 66}));
        const std::vector<platform::RecordingSystemLog::Entry> entries = log->entries();
        const auto failure = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.message.starts_with("G2P failed for 'Zyx': ");
        });
        ASSERT_NE(failure, entries.end());
        EXPECT_EQ(failure->type, SystemLogType::error);
        EXPECT_TRUE(failure->message.ends_with("; passing graphemes")) << failure->message;
        EXPECT_GT(failure->message.size(), std::string("G2P failed for 'Zyx': ; passing graphemes").size());
    });
}

TEST(StyleTTS2Phonemizer, PassesWordsThroughWhenTheModelGivesNothing) {
    runInFreshProcess([] {
        const ScopedEnvironment ci("CI", "true");  // no model files: no result and a warning
        platform::ScopedSystemLogRecorder log;
        // A passed-through word keeps its shorthand capitals as written.
        EXPECT_EQ(makeStylePhonemizer().phonemize("Way how"), "Way hˈaʊ");
        EXPECT_TRUE(log->contains(SystemLogType::notice, "G2P returned nil for 'Way'; passing graphemes"));
    });
}

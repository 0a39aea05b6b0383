/*
 * Exercises KokoroAneEnglishPhonemizer, which splits English text into words and punctuation,
 * normalizes each word to a lookup key and resolves it to phonemes. As the resolution cases show,
 * a word is tried against the custom lexicon first, then letter-name spelling of short all-capital
 * words, then the lower-case lexicon, and last a caller-supplied fallback. The scripted fallback
 * records every key it is asked, so the tests can confirm which words reach it. Failures surface
 * as KokoroAneError text, as log warnings or as the fallback's own exception.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Support/FailureText.h"

#include <gtest/gtest.h>

using namespace vokaline;
using Phonemizer = KokoroAneEnglishPhonemizer;
using Pieces = std::vector<std::string>;
using Tokens = std::vector<std::string>;
using lorvane::testing::failureOf;

namespace {

// Wraps the entries in a shared pointer to const, the form the phonemizer's constructor takes for
// both tables.
std::shared_ptr<const Phonemizer::Table> table(Phonemizer::Table entries) {
    return std::make_shared<const Phonemizer::Table>(std::move(entries));
}

// A small lexicon with stress marks, the capital letters' names and one
// entry filtered down to nothing.
Phonemizer makePhonemizer(TextMap<std::string> custom = {}, std::set<std::string> punctuation = {",", ".", "!"}) {
    // Keys are lower-case lookup keys; "silent" maps to no tokens to exercise the empty-entry
    // path.
    auto lower = table({{"hello", {"h", "ə", "l", "ˈ", "oʊ"}},
                        {"world", {"w", "ˈ", "ɜː", "l", "d"}},
                        {"don't", {"d", "ˈ", "oʊ", "n", "t"}},
                        {"us", {"ˈ", "ʌ", "s"}},
                        {"café", {"k", "æ", "f", "ˈ", "eɪ"}},
                        {"silent", {}},
                        {"'twas", {"t", "w", "ˈ", "ʌ", "z"}},
                        {"rock-and-roll", {"ɹ", "ˈ", "ɑ", "k"}},
                        {"rockandroll", {"ɹ", "ɑ", "k", "ə", "n", "ɹ", "ˈ", "oʊ", "l"}}});
    // Keyed by exact capitals: the single letters feed letter-by-letter spelling, "AI" is a
    // whole-word entry and "NASA" an empty one.
    auto caseSensitive = table({{"A", {"ˈ", "eɪ"}},
                                {"I", {"ˈ", "aɪ"}},
                                {"U", {"j", "ˈ", "u"}},
                                {"S", {"ˈ", "ɛ", "s"}},
                                {"Q", {"k", "j", "ˈ", "u"}},
                                {"X", {"ˈ", "ɛ", "k", "s"}},
                                {"Z", {"z", "ˈ", "i"}},
                                {"AI", {"ˈ", "eɪ", "aɪ"}},
                                {"NASA", {}}});
    return Phonemizer(lower, caseSensitive, custom, punctuation);
}

// A fallback that answers from a script and records the keys it was asked.
struct ScriptedFallback {
    std::map<std::string, std::optional<Tokens>> answers;
    std::vector<std::string> asked;
    // The lambda captures this, so the returned fallback must not outlive its ScriptedFallback.
    Phonemizer::Fallback function() {
        return [this](const std::string& key) -> std::optional<Tokens> {
            asked.push_back(key);
            // Keys without a scripted answer yield nullopt; "boom" throws instead, for the failure
            // test.
            if (key == "boom") throw std::runtime_error("decoder exploded");
            const auto found = answers.find(key);
            return found == answers.end() ? std::nullopt : found->second;
        };
    }
};

}  // namespace

// An apostrophe inside a word, or opening "'twas" in either case, stays attached; one opening
// other words or ending a word splits off. Hyphens join, and any whitespace, the no-break space
// included, separates.
TEST(KokoroAneEnglishPhonemizer, SplitsWordsAndPunctuation) {
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"don't", {"don't"}},
        {"'twas", {"'twas"}},
        {"'Twas so", {"'Twas", "so"}},
        {"rock-and-roll", {"rock-and-roll"}},
        {"dogs' bones", {"dogs", "'", "bones"}},
        {"'hello", {"'", "hello"}},
        {"'tisn't", {"'", "tisn't"}},
        {"Hello, world.", {"Hello", ",", "world", "."}},
        {"a\u00a0b\nc", {"a", "b", "c"}},
        {"rock\u2019n", {"rock", "\u2019", "n"}},  // a typographic apostrophe is punctuation
        {"cafe\u0301!", {"cafe\u0301", "!"}},
        {"x2 3d", {"x2", "3d"}},
        {"--", {"--"}},
        {"'", {"'"}},
        {"it's'", {"it's", "'"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(Phonemizer::splitWords(text), pieces) << text;
}

// Keys are lower-cased with full Unicode rules ("İ" becomes i plus a combining dot). They keep the
// inner apostrophe and decomposed marks, and drop other punctuation, hyphens and non-ASCII digits
// such as "²" and "½".
TEST(KokoroAneEnglishPhonemizer, NormalizesLookupKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Don't!", "don't"},
        {"U.S", "us"},
        {"rock-n-roll", "rocknroll"},
        {"Cafe\u0301", "cafe\u0301"},
        {"ÉCOLE", "école"},
        {"x²½3", "x3"},
        {"--", ""},
        {"İ", "i\u0307"},
    };
    for (const auto& [word, key] : cases) EXPECT_EQ(Phonemizer::normalizeKey(word), key) << word;
}

TEST(KokoroAneEnglishPhonemizer, ResolvesWordsFromEachSourceInOrder) {
    ScriptedFallback fallback;
    fallback.answers = {{"zyx", Tokens{"z", "ɪ", "ks"}},
                        {"abcdef", Tokens{"æ", "b"}},
                        {"silent", Tokens{"s", "aɪ"}},
                        {"nasa", Tokens{"n", "æ", "s", "ə"}}};
    const Phonemizer phonemizer = makePhonemizer({{"world", "WORLD!"}, {"US", "custom-us"}});
    // Words join with one space, while punctuation attaches to the word before it, as "həlˈoʊ,
    // WORLD!." shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, world.", "həlˈoʊ, WORLD!."},  // custom entries win over the lexicon
        {"hello world", "həlˈoʊ WORLD!"},
        {"Don't", "dˈoʊnt"},       // through its key
        {"AI", "ˈeɪ ˈaɪ"},         // letter names although the table has the word
        {"US", "custom-us"},       // the custom lexicon wins over the overrides
        {"QXZ", "kjˈu ˈɛks zˈi"},  // a short all-capital word spelled by letters
        {"ABCDEF", "æb"},          // six letters: the fallback, with the lower-case key
        {"zyx", "zɪks"},
        {"café", "kæfˈeɪ"},
        {"cafe\u0301", "kæfˈeɪ"},  // the decomposed spelling finds the same entry
        {"silent", "saɪ"},         // filtered to nothing: on to the fallback
        {"NASA", "næsə"},          // filtered to nothing, too long to spell: the fallback
        {"!!!", "!!!"},
        {"Hello -- world", "həlˈoʊ WORLD!"},  // "--" has an empty key: skipped, no fallback
    };
    for (const auto& [text, phonemes] : cases)
        EXPECT_EQ(phonemizer.phonemize(text, fallback.function()), phonemes) << text;
    // Each fallback word is asked once, in text order; words resolved earlier and the empty-keyed
    // "--" never reach it.
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"abcdef", "zyx", "silent", "nasa"}));
}

TEST(KokoroAneEnglishPhonemizer, BlankOrUnvoicedTextFails) {
    ScriptedFallback fallback;
    const Phonemizer phonemizer = makePhonemizer();
    const Phonemizer withoutBang = makePhonemizer({}, {","});
    // Blank input fails before any lookup; input left with only dropped punctuation or lone
    // combining marks fails with the trimmed text quoted.
    EXPECT_EQ(failureOf([&] { phonemizer.phonemize(" \n\t ", fallback.function()); }),
              "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failureOf([&] { withoutBang.phonemize(" !!! ", fallback.function()); }),
              "KokoroAne input processing failed: produced no phonemes for input '!!!'");
    EXPECT_EQ(failureOf([&] { phonemizer.phonemize("\u0301\u0301", fallback.function()); }),
              "KokoroAne input processing failed: produced no phonemes for input '\u0301\u0301'");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(KokoroAneEnglishPhonemizer, WarnsAboutWordsItCannotResolve) {
    platform::ScopedSystemLogRecorder log;
    ScriptedFallback fallback;
    // Without "I" the override cannot be spelled: the whole-word entry serves instead.
    auto caseSensitive = table({{"A", {"ˈ", "eɪ"}}, {"AI", {"ˈ", "eɪ", "aɪ"}}});
    // Only "." counts as punctuation here, so the stop is kept and attaches to "hə".
    const Phonemizer phonemizer(table({{"hello", {"h", "ə"}}}), caseSensitive, {}, {"."});
    // "zyx" has no scripted answer, so it is logged and dropped, leaving one space between "ˈeɪaɪ"
    // and "hə".
    EXPECT_EQ(phonemizer.phonemize("AI zyx hello.", fallback.function()), "ˈeɪaɪ hə.");
    EXPECT_EQ(log->messages("KokoroAneEnglishPhonemizer"),
              (std::vector<std::string>{"Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                                        "falling back to the bundled pronunciation",
                                        "G2P returned nil for word 'zyx' \u2014 skipping"}));
}

TEST(KokoroAneEnglishPhonemizer, AFailingFallbackFailsTheWholeText) {
    platform::ScopedSystemLogRecorder log;
    ScriptedFallback fallback;
    const Phonemizer phonemizer = makePhonemizer();
    // The fallback's exception propagates unchanged and ends the whole call, even though "hello"
    // and "world" resolve; the log names the lower-case key.
    EXPECT_EQ(failureOf([&] { phonemizer.phonemize("hello Boom world", fallback.function()); }), "decoder exploded");
    EXPECT_TRUE(log->contains("G2P failed on word 'boom': decoder exploded"));
    // A custom entry keeps its apostrophe: "dont" does not match "don't".
    const Phonemizer custom = makePhonemizer({{"don't", "X"}, {"dont", "Y"}});
    // "Don't" reaches the custom "don't" despite its capital, while "dont" reaches only "dont".
    EXPECT_EQ(custom.phonemize("Don't dont", fallback.function()), "X Y");
    EXPECT_EQ(makePhonemizer({{"dont", "Y"}}).phonemize("Don't", fallback.function()), "dˈoʊnt");
}

/*
 * Exercises the constrained-CTC rescoring passes against a ScriptedSpotter, which returns scripted
 * scores for given token-id sequences, records the frame window of each search and can report term
 * detections. Each fixture writes a letter tokenizer to a temporary folder and creates rescorers
 * from it with spotter rescue off unless a test turns it on; the log-probability matrix holds the
 * same value everywhere. Tests go from single-candidate evaluation (windows, scores, casing)
 * through final selection of non-overlapping proposals to the word-centric and term-centric
 * passes, spotter rescue, and the mapping of times onto word indices.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "RescorerTestSupport.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::letterIds;
using lorvane::testing::ScriptedSpotter;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeLetterTokenizer;
using Rescorer = VocabularyRescorer;
using WordTimings = std::vector<Rescorer::WordTiming>;
using Windows = std::vector<std::pair<int64_t, int64_t>>;
using lorvane::testing::letterTerm;

namespace {

// Score reported for a side that was never evaluated, e.g. when the window falls outside the
// matrix.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// Sixteen frames a word (word i covers frames 16i … 16i + 15), exactly in binary.
constexpr double ctcFrameSeconds = 0.0625;

// Word i from i to i + 1 seconds, so that with no margin a span of words
// s … e searches frames [16s, 16(e + 1)).
WordTimings wordsOf(const std::string& text) {
    // Splits on single spaces only, so a double space yields an empty word and a trailing space
    // yields none; word i spans i to i + 1 seconds.
    WordTimings words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // Index taken before the push, so the first word starts at 0.
        const auto index = static_cast<double>(words.size());
        words.push_back({text.substr(start, end - start), index, index + 1});
        start = end + 1;
    }
    return words;
}

// The tokenizer is written in the constructor so it exists before any test calls rescorer();
// config is read when rescorer() runs, so a test can change it first.
class RescoringPassesTest : public ::testing::Test {
protected:
    RescoringPassesTest() { writeLetterTokenizer(folder.path()); }

    // Default minimum term length 3; one test passes 4 to push short words below it.
    Rescorer rescorer(std::vector<CustomVocabularyTerm> terms, int64_t minTermLength = 3) const {
        return Rescorer::create(spotter,
                                CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.5f, 0.54f, minTermLength),
                                config, folder.path());
    }
    // The term-centric and word-centric passes over the words, frame 1 s, no margin.
    Rescorer::RescoreOutput termCentric(const Rescorer& r, const std::string& text) const {
        // 2.0 is the base weight and 0.5 the minimum similarity handed to the pass.
        return r.rescoreWithConstrainedCTCTermCentric(text, wordsOf(text), matrix, ctcFrameSeconds, 2.0f, 0.0, 0.5f);
    }
    Rescorer::RescoreOutput wordCentric(const Rescorer& r, const std::string& text) const {
        return r.rescoreWithConstrainedCTCWordCentric(text, wordsOf(text), matrix, ctcFrameSeconds, 2.0f, 0.0, 0.5f);
    }
    // A set, so repeated searches of one window and the search order do not matter.
    std::set<std::pair<int64_t, int64_t>> searchedWindows() const {
        return {spotter->windows.begin(), spotter->windows.end()};
    }

    TemporaryFolder folder;
    std::shared_ptr<ScriptedSpotter> spotter = std::make_shared<ScriptedSpotter>();
    VocabularyRescorerConfig config = [] {
        VocabularyRescorerConfig c;
        c.spotterRescueEnabled = false;
        return c;
    }();
    // 480 frames hold 30 words of 16 frames each, the longest text used below.
    CtcLogProbs matrix = CtcLogProbs(480, std::vector<float>(28, -1.0f));
};

// Span indices are 0 … span − 1, the token ids come from the lower-cased term text and the
// similarity is fixed at 0.9, so only the phrase, text and times vary.
Rescorer::CTCMatchCandidate candidateOf(const std::string& phrase, const std::string& text, int64_t span, double start,
                                        double end) {
    std::vector<int64_t> indices;
    for (int64_t i = 0; i < span; ++i) indices.push_back(i);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {phrase, text, letterIds(lower), 0.9f, span, indices, start, end};
}

// The margin in frames is truncated, the start and end frames are widened by it and clamped to the
// matrix; each evaluation searches the window three times, for the term with and without the
// marker and for the span.
TEST_F(RescoringPassesTest, TheWindowIsTheSpanWidenedByTheMarginWithinTheMatrix) {
    const Rescorer r = rescorer({});
    const auto windowOf = [&](double start, double end, size_t frames, double frameDuration) {
        spotter->windows.clear();
        const CtcLogProbs logProbs(frames, std::vector<float>(28, -1.0f));
        const auto result =
            r.evaluateCTCMatch(candidateOf("ax", "ox", 1, start, end), logProbs, frameDuration, 2.0f, 0.5);
        return std::make_pair(spotter->windows, result);
    };
    // 12.5 margin frames truncate to 12; frames 25 and 37 widen to [13, 49).
    EXPECT_EQ(windowOf(1.0, 1.5, 100, 0.04).first, (Windows(3, {13, 49})));
    // Clamped at the matrix's 40 frames.
    EXPECT_EQ(windowOf(1.0, 1.5, 40, 0.04).first, (Windows(3, {13, 40})));
    // 0 − 12 clamps to 0 and 0.2 / 0.04 = 5 widens to 17.
    EXPECT_EQ(windowOf(0.0, 0.2, 100, 0.04).first.front(), (std::pair<int64_t, int64_t>{0, 17}));
    // A start beyond the matrix (frame 25 of 10, frame 500 of 100) or a frame duration of zero or
    // NaN gives no window at all: nothing is searched and both scores stay −∞.
    for (const auto& [start, frames, duration] : {std::tuple{1.0, 10, 0.04}, std::tuple{20.0, 100, 0.04},
                                                  std::tuple{1.0, 100, 0.0}, std::tuple{1.0, 100, std::nan("")}}) {
        const auto [windows, result] = windowOf(start, start + 0.5, static_cast<size_t>(frames), duration);
        EXPECT_TRUE(windows.empty()) << start << " " << duration;
        EXPECT_EQ(result.originalScore, minusInfinity);
        EXPECT_EQ(result.boostedVocabScore, minusInfinity);
        EXPECT_FALSE(result.shouldReplace);
    }
}

// The boosted score is the better of the two term encodings plus the adaptive weight: −3 for the
// three-token marker form plus 2.0 (factor 1 at three tokens) gives −1.0, beating −5 + 2.0 for the
// other form. The span is replaced only when its score is strictly below that, so −1.5 is replaced
// and −1.0 is not.
TEST_F(RescoringPassesTest, TheBoostedTermReplacesOnlyAStrictlyLowerSpan) {
    const Rescorer r = rescorer({});
    spotter->scores[letterIds("ox")] = -3.0f;
    spotter->scores[letterIds("ox", false)] = -5.0f;
    for (const auto& [spanScore, replaced] : {std::pair{-1.5f, true}, std::pair{-1.0f, false}}) {
        spotter->scores[letterIds("ax")] = spanScore;
        const auto result = r.evaluateCTCMatch(candidateOf("ax", "ox", 1, 0, 10), matrix, 1.0, 2.0f, 0.0);
        EXPECT_EQ(result.shouldReplace, replaced);
        EXPECT_EQ(result.originalScore, spanScore);
        EXPECT_EQ(result.boostedVocabScore, -1.0f);
        EXPECT_EQ(result.replacement, "ox");
    }
    // The reason string prints both scores with two decimals; a multi-word span gets a separate
    // label, and the unscripted span "a x" is reported at −100.00.
    EXPECT_EQ(r.evaluateCTCMatch(candidateOf("ax", "ox", 1, 0, 10), matrix, 1.0, 2.0f, 0.0).reason,
              "CTC-vs-CTC: 'ox'=-1.00 > 'ax'=-1.00");
    EXPECT_EQ(r.evaluateCTCMatch(candidateOf("a x", "ox", 2, 0, 10), matrix, 1.0, 2.0f, 0.0).reason,
              "CTC-vs-CTC (multi-word): 'ox'=-1.00 > 'a x'=-100.00");
    // A window of three frames holds the term's three tokens but not the span's four.
    const auto tooShort = r.evaluateCTCMatch(candidateOf("axe", "ox", 1, 0, 3), matrix, 1.0, 2.0f, 0.0);
    // A window too short for the span gives the span −∞, so the term wins.
    EXPECT_TRUE(tooShort.shouldReplace);
    EXPECT_EQ(tooShort.reason, "CTC-vs-CTC: 'ox'=-1.00 > 'axe'=-inf");
}

// When the form without the marker scores strictly better, it is used with the weight for its own
// 10 tokens; on a tie the marker form and its 11-token weight are kept.
TEST_F(RescoringPassesTest, ABetterEncodingWithoutTheMarkerIsUsedWithItsOwnWeight) {
    const Rescorer r = rescorer({});
    const float base = 2.0f;
    spotter->scores[letterIds("kubernetes")] = -3.0f;         // 11 tokens
    spotter->scores[letterIds("kubernetes", false)] = -2.5f;  // 10 tokens
    const auto better = r.evaluateCTCMatch(candidateOf("cuber", "Kubernetes", 1, 0, 20), matrix, 1.0, base, 0.0);
    EXPECT_FLOAT_EQ(better.boostedVocabScore, -2.5f + r.config().adaptiveCbw(base, 10));
    spotter->scores[letterIds("kubernetes", false)] = -3.0f;
    const auto equal = r.evaluateCTCMatch(candidateOf("cuber", "Kubernetes", 1, 0, 20), matrix, 1.0, base, 0.0);
    EXPECT_FLOAT_EQ(equal.boostedVocabScore, -3.0f + r.config().adaptiveCbw(base, 11));
    // The two weights differ, so the assertions above can tell which token count was used.
    EXPECT_NE(r.config().adaptiveCbw(base, 10), r.config().adaptiveCbw(base, 11));
}

// The replacement keeps the term's spelling and only capitalises it when the span starts
// upper-case: "nvidia" leaves "NVIDIA", "Cuber netes" turns "kubernetes" into "Kubernetes", and a
// blank phrase leaves "okapi".
TEST_F(RescoringPassesTest, ReplacementsTakeTheSpansCapitalAndNothingElse) {
    const Rescorer r = rescorer({});
    EXPECT_EQ(r.evaluateCTCMatch(candidateOf("nvidia", "NVIDIA", 1, 0, 9), matrix, 1.0, 2.0f, 0.0).replacement,
              "NVIDIA");
    EXPECT_EQ(
        r.evaluateCTCMatch(candidateOf("Cuber netes", "kubernetes", 2, 0, 20), matrix, 1.0, 2.0f, 0.0).replacement,
        "Kubernetes");
    EXPECT_EQ(r.evaluateCTCMatch(candidateOf("  ", "okapi", 1, 0, 9), matrix, 1.0, 2.0f, 0.0).replacement, "okapi");

    // Built with a null tokenizer: the span cannot be scored, so its score is −∞ and nothing is
    // replaced, while the term's scripted −3 is reported without a weight added.
    const Rescorer withoutTokenizer(AppLogger("VocabularyRescorer"), spotter, r.vocabulary(), nullptr, false, false,
                                    nullptr, 3, {});
    spotter->scores[letterIds("ox")] = -3.0f;
    const auto result = withoutTokenizer.evaluateCTCMatch(candidateOf("ax", "ox", 1, 0, 5), matrix, 1.0, 2.0f, 0.0);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_EQ(result.originalScore, minusInfinity);
    EXPECT_EQ(result.boostedVocabScore, -3.0f);
    EXPECT_EQ(result.replacement, "ox");
    EXPECT_EQ(result.reason, "No tokenizer available");
}

// finalizeReplacements ranks proposals by similarity in 0.05 steps, shorter span first on a tie,
// applies each one whose words are not already taken, skips a proposal with no word indices, and
// rebuilds the text from the words.
TEST_F(RescoringPassesTest, FinalisationAppliesTheBestNonOverlappingProposals) {
    const Rescorer r = rescorer({});
    // Each proposal carries its similarity, a span over the given indices and a result that
    // already says replace, with fixed scores −2 and −1.
    const auto pending = [](std::vector<int64_t> indices, float similarity, const std::string& replacement) {
        Rescorer::CTCMatchCandidate candidate{
            "phrase " + replacement, replacement, {1}, similarity, static_cast<int64_t>(indices.size()), indices, 0, 1};
        return Rescorer::PendingReplacement{
            candidate, {true, -2.0f, -1.0f, replacement, "why " + replacement}, similarity};
    };
    struct Case {
        std::vector<Rescorer::PendingReplacement> proposals;
        std::string text;
        std::vector<std::string> applied;
    };
    // 0.82 and 0.81 both divide by 0.05 to 16; 0.91 and 0.86 give 18 and 17.
    const std::vector<Case> cases = {
        // 0.82 and 0.81 share step 16: the shorter span wins.
        {{pending({1, 2}, 0.82f, "BC"), pending({1}, 0.81f, "B")}, "a B c New york", {"B"}},
        // Steps 18 and 17: 0.91 first, whatever the spans.
        {{pending({1}, 0.86f, "B"), pending({1, 2}, 0.91f, "BC")}, "a BC New york", {"BC"}},
        {{pending({3, 4}, 0.9f, "New York"), pending({}, 1.0f, "none")}, "a b c New York", {"New York"}},
        {{}, "a b c New york", {}},
    };
    for (const Case& c : cases) {
        // The words, the replaced-index set and the results list are passed by reference, so each
        // case starts them fresh.
        WordTimings words = wordsOf("a b c New york");
        std::unordered_set<int64_t> replaced;
        std::vector<Rescorer::RescoringResult> replacements;
        const auto output = r.finalizeReplacements(c.proposals, words, replaced, replacements);
        EXPECT_EQ(output.text, c.text);
        EXPECT_EQ(output.wasModified, !c.applied.empty());
        std::vector<std::string> applied;
        for (const auto& result : output.replacements) {
            applied.push_back(*result.replacementWord);
            EXPECT_EQ(result.originalWord, "phrase " + *result.replacementWord);
            EXPECT_EQ(result.originalScore, -2.0f);
            EXPECT_EQ(result.replacementScore, -1.0f);
            EXPECT_TRUE(result.shouldReplace);
            EXPECT_EQ(result.reason, "why " + *result.replacementWord);
        }
        EXPECT_EQ(applied, c.applied);
        // The results are appended to the caller's list as well as returned.
        EXPECT_EQ(replacements.size(), c.applied.size());
    }
}

// With no token timings or an empty matrix the transcript comes back exactly as given, spacing
// included; otherwise it comes back with single spaces even when nothing is replaced.
TEST_F(RescoringPassesTest, TheEntryPointChoosesThePassAndKeepsEmptyInputUnchanged) {
    platform::ScopedSystemLogRecorder log;
    const Rescorer r = rescorer({letterTerm("Okapi")});
    const std::vector<TokenTiming> tokens = {{"\u2581hello", 1, 0.0, 0.5, 1}, {"\u2581world", 2, 0.6, 1.0, 1}};
    const std::string transcript = "  hello   world ";
    // The linear and the BK-tree rescorer go through the same checks.
    for (const Rescorer& each : {r, r.withBKTree()}) {
        EXPECT_EQ(each.ctcTokenRescore(transcript, {}, matrix, 0.04, 4.5f, 0.5, 0.5f).text, transcript);
        EXPECT_EQ(each.ctcTokenRescore(transcript, tokens, {}, 0.04, 4.5f, 0.5, 0.5f).text, transcript);
        const auto output = each.ctcTokenRescore(transcript, tokens, matrix, 0.04, 4.5f, 0.5, 0.5f);
        EXPECT_EQ(output.text, "hello world");
        EXPECT_FALSE(output.wasModified);
        EXPECT_TRUE(output.replacements.empty());
    }
    // Nothing is logged without debug mode.
    EXPECT_TRUE(log->messages("VocabularyRescorer").empty());
    // With debug on, the linear and tree rescorers each log a pass header; both headers and the
    // tree's search line must appear.
    r.withDebugMode(true).ctcTokenRescore(transcript, tokens, matrix, 0.04, 4.5f, 0.5, 0.5f);
    r.withBKTree().withDebugMode(true).ctcTokenRescore(transcript, tokens, matrix, 0.04, 4.5f, 0.5, 0.5f);
    const auto lines = log->messages("VocabularyRescorer");
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("=== VocabularyRescorer (Constrained CTC - Term-Centric) ==="));
    EXPECT_TRUE(has("=== VocabularyRescorer (Constrained CTC - Word-Centric) ==="));
    EXPECT_TRUE(has("Search: BK-tree O(W × log V)"));
}

// The term's −1 plus its weight beats the span "cuber netes" at −5, while the single words "netes"
// and "curse" score +5, so spans made of them alone are not beaten.
TEST_F(RescoringPassesTest, WordCentricPassRewritesCloseSpansTheMatrixFavours) {
    spotter->scores[letterIds("kubernetes")] = -1.0f;
    spotter->scores[letterIds("cuber netes")] = -5.0f;
    spotter->scores[letterIds("netes")] = 5.0f;
    spotter->scores[letterIds("curse")] = 5.0f;
    struct Case {
        std::vector<CustomVocabularyTerm> terms;
        std::string text;
        std::string rescored;
    };
    const std::vector<Case> cases = {
        {{letterTerm("Kubernetes")}, "we use cuber netes daily", "we use Kubernetes daily"},
        {{letterTerm("Kubernetes")}, "we use cuber ?! netes daily", "we use cuber ?! netes daily"},  // no span crosses "?!"
        {{letterTerm("Kubernetes")}, "kubernetes", "kubernetes"},
        {{letterTerm("Kubernetes"), letterTerm("Cubernetes")}, "cubernetes", "cubernetes"},  // another term's spelling
        {{letterTerm("Kubernetes", {"kubernetis"})}, "kubernetis", "Kubernetes"},      // the term's own alias
        {{letterTerm("Thee")}, "the", "the"},                                          // a stopword alone is never replaced
        {{letterTerm("Ofcourse")}, "of curse", "of curse"},  // "ofcurse" scores 0.82, below the 0.85 "of" needs
    };
    for (const Case& c : cases) {
        const auto output = wordCentric(rescorer(c.terms), c.text);
        EXPECT_EQ(output.text, c.rescored) << c.text;
        EXPECT_EQ(output.wasModified, c.text != c.rescored) << c.text;
    }
    // A word already equal to the term and words shorter than the minimum length 4 reach no CTC
    // search, so no window is recorded.
    spotter->windows.clear();
    wordCentric(rescorer({letterTerm("Kubernetes")}), "kubernetes");
    wordCentric(rescorer({letterTerm("Abc")}, 4), "abd abc abe");  // too short to evaluate
    EXPECT_TRUE(spotter->windows.empty());
}

// With no margin a run of words s … e is searched in frames [16s, 16(e + 1)): a two-word term
// tries two- and three-word runs, a three-word term three and four, a five-word term none;
// single-word terms try glued runs by their length, and when the next word alone is close enough
// it is not glued to the word before.
TEST_F(RescoringPassesTest, TermCentricPassSearchesRunsSizedByTheTermsForms) {
    struct Case {
        CustomVocabularyTerm term;
        std::string text;
        Windows present;
        Windows absent;
    };
    const std::vector<Case> cases = {
        {letterTerm("New York"), "new yorkk x y", {{0, 32}, {0, 48}}, {{0, 64}}},
        {letterTerm("Big Apple Pie"), "big apple pies x", {{0, 48}, {0, 64}}, {{0, 32}}},
        {letterTerm("One two three four five"), "one two three four fivee", {}, {{0, 80}, {0, 64}}},
        // Compounds by the length of the term's text: 8 both, 4 to 7 only two words, 3 neither.
        {letterTerm("Abcdefgh"), "abc def gh", {{0, 48}}, {}},
        {letterTerm("Abcdefg"), "abc de fg", {{0, 32}}, {{0, 48}}},
        {letterTerm("Abc"), "ab c", {}, {{0, 32}}},
        // The next word alone matches, so nothing is glued to it.
        {letterTerm("Kubernetes"), "the kubernetis", {{16, 32}}, {{0, 32}}},
        {letterTerm("Kubernetes"), "cube kubernetis", {{16, 32}}, {{0, 32}}},
        {letterTerm("Kubernetes"), "cuber netes", {{0, 32}}, {}},
    };
    for (const Case& c : cases) {
        spotter->windows.clear();
        termCentric(rescorer({c.term}), c.text);
        const auto searched = searchedWindows();
        for (const auto& window : c.present)
            EXPECT_TRUE(searched.contains(window)) << c.text << " " << window.first << "-" << window.second;
        for (const auto& window : c.absent)
            EXPECT_FALSE(searched.contains(window)) << c.text << " " << window.first << "-" << window.second;
        // With nothing expected, no window of any size may be searched.
        if (c.present.empty()) {
            EXPECT_TRUE(searched.empty()) << c.text;
        }
    }
}

// The span's capital carries over, a term's alias is rewritten to the term, and text already
// spelled as some term is left alone; "cuber" and "netes" score +5 so only the joined span can
// lose.
TEST_F(RescoringPassesTest, TermCentricPassRewritesCompoundsAndAliasesButNotOtherTerms) {
    spotter->scores[letterIds("kubernetes")] = -1.0f;
    spotter->scores[letterIds("cuber")] = 5.0f;
    spotter->scores[letterIds("netes")] = 5.0f;
    struct Case {
        std::vector<CustomVocabularyTerm> terms;
        std::string text;
        std::string rescored;
    };
    const std::vector<Case> cases = {
        {{letterTerm("Kubernetes")}, "Cuber netes runs", "Kubernetes runs"},
        {{letterTerm("Kubernetes", {"kubernetis"})}, "kubernetis", "Kubernetes"},
        {{letterTerm("Kubernetes"), letterTerm("Cubernetes")}, "cubernetes", "cubernetes"},
        {{letterTerm("Kubernetes")}, "kubernetes", "kubernetes"},
    };
    for (const Case& c : cases) EXPECT_EQ(termCentric(rescorer(c.terms), c.text).text, c.rescored) << c.text;
}

// The 0.99 minimum similarity keeps spelling from matching "zebra", so any replacement comes from
// a detection: its times select the words, spans of five words or of stopwords only are not
// examined, and a span already spelled as the term is kept.
TEST_F(RescoringPassesTest, SpotterDetectionsRescueSpansTheSpellingMissed) {
    config.spotterRescueEnabled = true;
    spotter->scores[letterIds("okapi")] = -1.0f;
    const auto detection = [](const std::string& text, double start, double end, float score = -2.0f) {
        return RescoringSpotter::Detection{letterTerm(text), score, start, end};
    };
    struct Case {
        std::vector<RescoringSpotter::Detection> detections;
        std::string text;
        std::string rescored;
    };
    const std::vector<Case> cases = {
        {{detection("Okapi", 2.1, 2.9)}, "we saw zebra today", "we saw Okapi today"},    // any similarity passes
        {{detection("Okapi", 0.0, 4.5)}, "a b c d e", "a b c d e"},                      // five words
        {{detection("Okapi", 2.1, 3.9)}, "saw them of the zoo", "saw them of the zoo"},  // all stopwords
        {{detection("Okapi", 1.1, 2.5)}, "saw in zebra", "saw Okapi"},                   // "in zebra" is examined
        {{detection("Okapi", 1.2, 1.25)}, "a b c", "a Okapi c"},
        {{detection("Okapi", 1.1, 1.9), detection("Okapi", 1.2, 1.8, -3.0f)}, "a okapi c", "a okapi c"},
    };
    for (const Case& c : cases) {
        spotter->detections = c.detections;
        WordTimings words = wordsOf(c.text);
        const auto output = rescorer({letterTerm("Okapi")})
                                .rescoreWithConstrainedCTCTermCentric(c.text, words, matrix, ctcFrameSeconds, 2.0f, 0.0, 0.99f);
        EXPECT_EQ(output.text, c.rescored) << c.text;
    }

    // Two detections of one term on the same words are examined once.
    spotter->detections = {detection("Okapi", 1.1, 1.9), detection("Okapi", 1.2, 1.8, -3.0f)};
    spotter->windows.clear();
    termCentric(rescorer({letterTerm("Okapi")}), "a zebra c");
    EXPECT_EQ(spotter->windows.size(), 3u);  // the term with and without the marker, and the span

    // Off, or eleven terms: the spotter is never asked.
    spotter->spottingRuns = 0;
    std::vector<CustomVocabularyTerm> eleven;
    // Eleven distinct four-letter terms "aaaa" … "kkkk".
    for (char c = 'a'; c < 'a' + 11; ++c) eleven.push_back(letterTerm(std::string(4, c)));
    termCentric(rescorer(eleven), "a zebra c");
    EXPECT_EQ(spotter->spottingRuns, 0);
    eleven.pop_back();
    termCentric(rescorer(eleven), "a zebra c");
    EXPECT_EQ(spotter->spottingRuns, 1);
    config.spotterRescueEnabled = false;
    termCentric(rescorer(eleven), "a zebra c");
    EXPECT_EQ(spotter->spottingRuns, 1);
}

// All ten terms score −20 by default and the three spoken ones −0.5, while the misheard spans
// score −5; the detections cover words 7–8, 16–17 and 22–23, and a 0.5 s margin widens each
// window. Only the three detected spans are replaced, in order, after a single spotter run.
TEST_F(RescoringPassesTest, AWholeWindowGetsExactlyTheSpokenTerms) {
    config.spotterRescueEnabled = true;
    const std::vector<std::string> texts = {"Kubernetes", "PyTorch", "Grafana", "Postgres", "Terraform",
                                            "Ansible",    "Nginx",   "Redis",   "Kafka",    "Okapi"};
    std::vector<CustomVocabularyTerm> terms;
    spotter->fallback = -1.0f;
    for (const std::string& text : texts) {
        terms.push_back(letterTerm(text));
        spotter->scoreTerm(terms.back().textLowercased(), -20.0f);
    }
    for (const char* spoken : {"kubernetes", "pytorch", "grafana"}) spotter->scoreTerm(spoken, -0.5f);
    for (const char* heard : {"cuber netes", "pie torch", "graph ana"}) spotter->scores[letterIds(heard)] = -5.0f;
    const std::string text =
        "today we deploy the new cluster on cuber netes and then we train the model with pie "
        "torch while the team watches graph ana dashboards closely before a lunch break";
    const WordTimings words = wordsOf(text);
    // 30 words × 16 frames fill the 480-frame matrix exactly.
    ASSERT_EQ(words.size(), 30u);
    spotter->detections = {{terms[0], -1.0f, 7.1, 8.9}, {terms[1], -2.0f, 16.1, 17.9}, {terms[2], -3.0f, 22.1, 23.9}};
    const auto output =
        rescorer(terms).rescoreWithConstrainedCTCTermCentric(text, words, matrix, ctcFrameSeconds, 2.0f, 0.5, 0.5f);
    EXPECT_EQ(output.text,
              "today we deploy the new cluster on Kubernetes and then we train the model with PyTorch "
              "while the team watches Grafana dashboards closely before a lunch break");
    std::vector<std::string> applied;
    for (const auto& replacement : output.replacements) applied.push_back(replacement.originalWord);
    EXPECT_EQ(applied, (std::vector<std::string>{"cuber netes", "pie torch", "graph ana"}));
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(spotter->spottingRuns, 1);
}

// A range takes the words it overlaps, stopping at the first break in their indices; a range in a
// gap or past the end takes the word with the nearest midpoint, e.g. 0.91–0.94 is nearer b's
// midpoint 1.175 than a's 0.45; empty, reversed or NaN ranges give nothing.
TEST(VocabularyRescorerWordIndices, OverlapUpToTheFirstGapOrTheNearestMidpoint) {
    const WordTimings words = {{"a", 0.0, 0.9}, {"b", 0.95, 1.4}, {"c", 1.5, 2.1}, {"d", 2.2, 2.5}};
    using Indices = std::vector<int64_t>;
    EXPECT_EQ(Rescorer::wordIndices(words, 1.0, 2.0), (Indices{1, 2}));
    EXPECT_EQ(Rescorer::wordIndices(words, 0.91, 0.94), (Indices{1}));
    EXPECT_EQ(Rescorer::wordIndices(words, 2.6, 9.0), (Indices{3}));
    EXPECT_EQ(Rescorer::wordIndices(words, 0.0, 9.0), (Indices{0, 1, 2, 3}));
    EXPECT_EQ(Rescorer::wordIndices({}, 1.0, 2.0), (Indices{}));
    EXPECT_EQ(Rescorer::wordIndices(words, 2.0, 2.0), (Indices{}));
    EXPECT_EQ(Rescorer::wordIndices(words, 2.0, 1.0), (Indices{}));
    EXPECT_EQ(Rescorer::wordIndices(words, std::nan(""), 1.0), (Indices{}));
    // Words out of order stop at the first gap in their indices.
    const WordTimings unordered = {{"a", 1.0, 1.2}, {"b", 5.0, 5.2}, {"c", 1.3, 1.5}};
    // a and c overlap 1.0–1.6 but indices 0 and 2 are not adjacent, so only a is kept.
    EXPECT_EQ(Rescorer::wordIndices(unordered, 1.0, 1.6), (Indices{0}));
}

}  // namespace

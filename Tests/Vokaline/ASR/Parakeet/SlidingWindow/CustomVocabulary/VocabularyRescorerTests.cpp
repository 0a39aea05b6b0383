/*
 * Table-driven gtest cases pin how VocabularyRescorer and its config behave: environment parsing
 * and the per-process default, the adaptive weight curve, grouping of subword timings into words,
 * creation with a CTC tokenizer loaded from disk, candidate search in linear and BK-tree mode, and
 * the length-ratio and stopword acceptance rules. Environment variables are overridden through
 * ScopedEnvironment objects, which restore them when they leave scope, so each case starts from a
 * known environment. Most rescorers here are built directly with no tokenizer, since candidate
 * search and acceptance only compare strings.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "RescorerTestSupport.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::ScriptedSpotter;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using lorvane::testing::writeLetterTokenizer;
using Candidate = VocabularyRescorer::CandidateMatch;
namespace fs = std::filesystem;

namespace {

// The five variables fromEnvironment reads; every case clears all of them first so a value set in
// the process environment or by an earlier case cannot leak into the expectation.
const char* const environmentNames[] = {"VOKALINE_CBW_TAPER_PIVOT", "VOKALINE_CBW_TAPER_EXP",
                                        "VOKALINE_SPOTTER_MIN_SIM", "VOKALINE_SPOTTER_MIN_SIM_MULTI",
                                        "VOKALINE_SPOTTER_RESCUE"};

// Only the text and the per-term minimum similarity are set; the four other optional constructor
// arguments stay empty, so per-term overrides come only from the second argument.
CustomVocabularyTerm similarityTerm(const std::string& text, std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, minSimilarity);
}

// Builds the rescorer through the full constructor with no CTC tokenizer, debug and BK-tree off,
// no tree, a tree distance of 3 and a default config; the last context argument is the minimum
// term length, here 3.
VocabularyRescorer rescorerOf(std::vector<CustomVocabularyTerm> terms) {
    return VocabularyRescorer(AppLogger("VocabularyRescorer"), std::make_shared<ScriptedSpotter>(),
                              CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3), nullptr, false,
                              false, nullptr, 3, VocabularyRescorer::Config());
}

// "text:span:similarity" of each candidate, in order.
std::vector<std::string> described(const std::vector<Candidate>& candidates) {
    std::vector<std::string> lines;
    for (const auto& c : candidates) {
        char similarity[16];
        // Three decimals keep float noise out of the string comparison, e.g. 8/14 = 0.5714… prints
        // as "0.571".
        std::snprintf(similarity, sizeof similarity, "%.3f", c.similarity);
        lines.push_back(c.term.text() + ":" + std::to_string(c.spanLength) + ":" + similarity);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(VocabularyRescorerConfig, ReadsTheFiveEnvironmentSettings) {
    struct Case {
        const char* name;
        const char* value;
        VocabularyRescorerConfig expected;
    };
    // Starts from a default config and applies one change, so each expected value differs from the
    // defaults in a single field.
    const auto with = [](auto change) {
        VocabularyRescorerConfig config;
        change(config);
        return config;
    };
    // A pivot of "4.0" is not taken, since the pivot is an integer field, and "maybe" is not a
    // recognised switch, so both expect the defaults, while "-3" and "No" are applied as given.
    const std::vector<Case> cases = {
        {nullptr, nullptr, VocabularyRescorerConfig()},
        {"VOKALINE_CBW_TAPER_PIVOT", "4.0", VocabularyRescorerConfig()},
        {"VOKALINE_CBW_TAPER_PIVOT", "-3", with([](auto& c) { c.shortTermCbwTaperPivot = -3; })},
        {"VOKALINE_CBW_TAPER_EXP", "50", with([](auto& c) { c.shortTermCbwTaperExponent = 50.0f; })},
        {"VOKALINE_SPOTTER_RESCUE", "No", with([](auto& c) { c.spotterRescueEnabled = false; })},
        {"VOKALINE_SPOTTER_RESCUE", "maybe", VocabularyRescorerConfig()},
        {"VOKALINE_SPOTTER_MIN_SIM", "0.7", with([](auto& c) { c.spotterRescueMinSimilarity = 0.7f; })},
        {"VOKALINE_SPOTTER_MIN_SIM_MULTI", "0.25",
         with([](auto& c) { c.spotterRescueMultiWordMinSimilarity = 0.25f; })},
    };
    const VocabularyRescorerConfig defaults;
    // Pins every default: adaptive thresholds on, reference token count 3, taper pivot 1, exponent
    // 2, both rescue similarities 0 and rescue on; the unset case and the rejected values compare
    // against these.
    EXPECT_EQ(
        std::make_tuple(defaults.useAdaptiveThresholds, defaults.referenceTokenCount, defaults.shortTermCbwTaperPivot,
                        defaults.shortTermCbwTaperExponent, defaults.spotterRescueMinSimilarity,
                        defaults.spotterRescueMultiWordMinSimilarity, defaults.spotterRescueEnabled),
        std::make_tuple(true, int64_t{3}, int64_t{1}, 2.0f, 0.0f, 0.0f, true));
    for (const Case& c : cases) {
        // Each guard lives until the end of the iteration, so the variables are cleared again for
        // every case and restored afterwards.
        std::vector<std::unique_ptr<ScopedEnvironment>> cleared;
        for (const char* name : environmentNames)
            cleared.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
        // Left empty for the first case, which checks fromEnvironment with all five variables
        // absent.
        std::optional<ScopedEnvironment> set;
        if (c.name) set.emplace(c.name, c.value);
        // The streamed value names the failing case.
        EXPECT_EQ(VocabularyRescorerConfig::fromEnvironment(), c.expected) << (c.name ? c.value : "unset");
    }
}

// defaultConfig must hand back the same object on every call and keep the values it first read,
// even after the environment changes, whereas fromEnvironment reads afresh.
TEST(VocabularyRescorerConfig, TheDefaultIsReadOncePerProcess) {
    const VocabularyRescorerConfig& first = VocabularyRescorerConfig::defaultConfig();
    const VocabularyRescorerConfig copy = first;
    // Adding 5 guarantees a pivot different from the cached one whatever it was.
    ScopedEnvironment pivot("VOKALINE_CBW_TAPER_PIVOT", std::to_string(first.shortTermCbwTaperPivot + 5));
    // Picks the opposite of the cached switch so the environment differs from the cache in both
    // fields.
    ScopedEnvironment rescue("VOKALINE_SPOTTER_RESCUE", first.spotterRescueEnabled ? "off" : "on");
    const VocabularyRescorerConfig& second = VocabularyRescorerConfig::defaultConfig();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, copy);
    // Proves the overrides are parsed when read fresh, so the equality above comes from the cache
    // and not from the variables being ignored.
    EXPECT_NE(VocabularyRescorerConfig::fromEnvironment(), copy);
}

// The expected factors follow two branches: below the pivot the weight shrinks as (tokens / pivot)
// ^ exponent, with 0 tokens treated like 1, e.g. pivot 10, exponent 2 and 5 tokens give 0.25 and 1
// token gives 0.01; from the reference count 3 upward it grows as 1 + 0.3·log2(tokens / 3), e.g. 6
// tokens give 1.3 and 12 give 1.6. Between pivot and reference, or with adaptive thresholds off,
// the factor stays 1.
TEST(VocabularyRescorerConfig, AdaptiveWeightTapersShortTermsAndGrowsLongOnes) {
    VocabularyRescorerConfig off;
    off.useAdaptiveThresholds = false;
    off.shortTermCbwTaperPivot = 10;
    VocabularyRescorerConfig tapered;
    tapered.shortTermCbwTaperPivot = 10;
    tapered.shortTermCbwTaperExponent = 2.0f;
    const VocabularyRescorerConfig defaults;
    struct Case {
        const VocabularyRescorerConfig& config;
        int64_t tokens;
        float factor;
    };
    const std::vector<Case> cases = {
        {off, 1, 1.0f},
        {off, 12, 1.0f},
        {defaults, 0, 1.0f},
        {defaults, 1, 1.0f},
        {defaults, 3, 1.0f},
        {defaults, 6, 1.3f},
        {defaults, 12, 1.6f},
        {tapered, 5, 0.25f},
        {tapered, 0, 0.01f},
        {tapered, 1, 0.01f},
        {tapered, 10, 1.0f + 0.3f * std::log2(10.0f / 3.0f)},
    };
    // The base weight 4.5 is scaled by the factor; 1e-5 absorbs rounding in the power and log2.
    for (const Case& c : cases)
        EXPECT_NEAR(c.config.adaptiveCbw(4.5f, c.tokens), 4.5f * c.factor, 1e-5f) << c.tokens << " tokens";
}

TEST(VocabularyRescorer, WordTimingsGroupPiecesIntoWords) {
    using Word = VocabularyRescorer::WordTiming;
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<Word> words;
    };
    // Only text and times matter here; the other two fields get fixed values.
    const auto token = [](const std::string& text, double start, double end) {
        return TokenTiming{text, 0, start, end, 1.0f};
    };
    const std::vector<Case> cases = {
        {{token("\u2581New", 0.0, 0.3), token("\u2581Yor", 0.4, 0.6), token("k", 0.6, 0.8)},
         {{"New", 0.0, 0.3}, {"York", 0.4, 0.8}}},
        {{token("ing", 0.0, 0.2), token("\u2581on", 0.3, 0.5)}, {{"ing", 0.0, 0.2}, {"on", 0.3, 0.5}}},
        {{token("\u2581a", 0.0, 0.1), token("<blank>", 0.1, 0.2), token("", 0.2, 0.3), token("<pad>", 0.3, 0.4),
          token("b", 0.4, 0.5)},
         {{"ab", 0.0, 0.5}}},
        {{token("\u2581", 0.0, 0.1), token("abc", 0.5, 0.7)}, {{"abc", 0.5, 0.7}}},
        {{token(" x", 0.0, 0.1), token(" y", 0.2, 0.3)}, {{"x", 0.0, 0.1}, {"y", 0.2, 0.3}}},
        {{token("\u2581 \t", 0.0, 0.1), token("\u2581\u00a0z\t", 0.2, 0.3)}, {{"z", 0.2, 0.3}}},
        {{token("\u2581late", 2.0, 2.5), token("r", 1.0, 1.2)}, {{"later", 2.0, 1.2}}},  // times taken as given
        {{}, {}},
    };
    // The case index identifies the failure since the cases have no names.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(VocabularyRescorer::buildWordTimings(cases[i].tokens), cases[i].words) << "case " << i;
}

// XDG_DATA_HOME points at the temporary folder, so the default model folder that create falls back
// to lies inside it; data is declared before dataHome because dataHome's initializer reads data's
// path.
class VocabularyRescorerCreation : public ::testing::Test {
protected:
    TemporaryFolder data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    std::shared_ptr<ScriptedSpotter> spotter = std::make_shared<ScriptedSpotter>();
    // One term and a minimum term length of 4, which the creation test reads back.
    CustomVocabularyContext vocabulary{{similarityTerm("Okapi")}, 0.5f, -12.0f, 0.6f, 0.54f, 4};
};

// create keeps the spotter, vocabulary and config it is given and loads the tokenizer from the
// folder; the encoded ids are compared only to tell the two tokenizers apart.
TEST_F(VocabularyRescorerCreation, LoadsTheTokenizerFromTheGivenOrTheDefaultFolder) {
    VocabularyRescorerConfig config;
    config.spotterRescueEnabled = false;
    writeLetterTokenizer(data / "given");
    const auto rescorer = VocabularyRescorer::create(spotter, vocabulary, config, data / "given");
    EXPECT_EQ(rescorer.spotter(), spotter);
    EXPECT_EQ(rescorer.vocabulary().terms, vocabulary.terms);
    EXPECT_EQ(rescorer.vocabulary().minTermLength, 4);
    EXPECT_EQ(rescorer.config(), config);
    ASSERT_TRUE(rescorer.ctcTokenizer());
    EXPECT_EQ(rescorer.ctcTokenizer()->encode("ok"), (std::vector<int64_t>{1, 16, 12}));
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_EQ(rescorer.bkTree(), nullptr);
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");

    // Without a folder: the 110M CTC model's folder below the data folder.
    writeLetterTokenizer(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m), {"o k"});
    // With no folder argument create reads the default folder, whose tokenizer was written with an
    // extra argument so "ok" encodes to two ids instead of three.
    const auto fromDefault = VocabularyRescorer::create(spotter, vocabulary, config);
    EXPECT_EQ(fromDefault.ctcTokenizer()->encode("ok"), (std::vector<int64_t>{1, 28}));

    // withBKTree and withDebugMode return new rescorers; the tree holds the vocabulary's single
    // term and the tokenizer pointer is carried over.
    const auto tree = rescorer.withBKTree().withDebugMode(true);
    EXPECT_TRUE(tree.useBKTree());
    ASSERT_TRUE(tree.bkTree());
    EXPECT_EQ(tree.bkTree()->count(), 1u);
    EXPECT_TRUE(tree.debugMode());
    EXPECT_EQ(tree.ctcTokenizer(), rescorer.ctcTokenizer());  // shared, not reloaded
    EXPECT_FALSE(rescorer.useBKTree());                       // the original is unchanged
}

// A missing tokenizer.json and a tokenizer of an unsupported model type both make create throw
// CtcTokenizer::Error, each with its own kind and a message naming the folder or the type.
TEST_F(VocabularyRescorerCreation, TokenizerErrorsPassOnAndNoRescorerIsMade) {
    const auto missing =
        thrownBy<CtcTokenizer::Error>([&] { VocabularyRescorer::create(spotter, vocabulary, {}, data / "empty"); });
    EXPECT_EQ(missing.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    EXPECT_EQ(std::string(missing.what()), "tokenizer.json not found at " + (data / "empty").string());

    writeFile(data / "broken" / "tokenizer.json", "{\"model\": {\"type\": \"Unigram\"}}");
    const auto broken =
        thrownBy<CtcTokenizer::Error>([&] { VocabularyRescorer::create(spotter, vocabulary, {}, data / "broken"); });
    EXPECT_EQ(broken.kind(), CtcTokenizer::Error::Kind::initializationFailed);
    EXPECT_EQ(std::string(broken.what()),
              "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is "
              "supported.");
}

// Similarities are 1 − distance / longer length, and a glued compound compared with a single-word
// term is further scaled by √(glued length / term length): "newyork" against "newyorks" gives
// 0.875 × √(7/8) = 0.818, and "ab" against "abc" gives 0.667 × √(2/3) = 0.544. A three-word span
// "new york times" against "new york" gives 1 − 6/14 = 0.571. A term's own minimum similarity
// replaces the caller's 0.5 in either direction.
TEST(VocabularyRescorerCandidates, LinearScanComparesSingleWordTermsWithCompoundsAndPhrasesWithPhrases) {
    struct Case {
        std::vector<CustomVocabularyTerm> terms;
        std::string word;
        std::vector<std::string> adjacent;
        Lines candidates;
    };
    const std::vector<Case> cases = {
        {{similarityTerm("NVIDIA")}, "nvidia", {}, {"NVIDIA:1:1.000"}},
        {{similarityTerm("NVIDIA")}, "", {"nvidia"}, {}},
        {{similarityTerm("NewYork")}, "new", {"york"}, {"NewYork:2:1.000"}},  // the word alone scores 0.43
        {{similarityTerm("New York")}, "new", {"york", "times"}, {"New York:2:1.000", "New York:3:0.571"}},
        {{similarityTerm("New York")}, "new", {}, {}},                // never the word alone
        {{similarityTerm("Abc")}, "a", {"b", "c"}, {"Abc:2:0.544"}},  // "abc" is too short to glue three
        {{similarityTerm("Abcdef")}, "ab", {"cd", "ef"}, {"Abcdef:3:1.000", "Abcdef:2:0.544"}},  // "abcdef" is not
        {{similarityTerm("NewYorks")}, "new", {"york"}, {"NewYorks:2:0.818"}},                   // 0.875 × √(7/8)
        {{similarityTerm("New Yorks")}, "new", {"york"}, {"New Yorks:2:0.889"}},                 // no length factor
        {{similarityTerm("new"), similarityTerm("NewYork"), similarityTerm("New York")},
         "new",
         {"york"},
         {"NewYork:2:1.000", "New York:2:1.000", "new:1:1.000"}},  // longer spans first, then vocabulary order
        {{similarityTerm("Nvidia", 0.9f), similarityTerm("nVidia")},
         "nvidea",
         {},
         {"nVidia:1:0.833"}},                                                // its own 0.9 holds
        {{similarityTerm("Nvidia", 0.2f)}, "nvda", {}, {"Nvidia:1:0.667"}},  // and so does a lower one
        {{similarityTerm("?!"), similarityTerm("--")}, "x", {"y"}, {}},      // "?!" normalises to nothing
        {{similarityTerm("Okapi")}, "okapi", {"", "x"}, {"Okapi:1:1.000"}},  // an empty next word glues nothing
    };
    // 0.5 is the caller's minimum similarity for every case.
    for (const Case& c : cases)
        EXPECT_EQ(described(rescorerOf(c.terms).findCandidateTermsForWord(c.word, c.adjacent, 0.5f)), c.candidates)
            << c.word;
}

// In tree mode the search radius is min(3, trunc((1 − floor) × word length)), with the floor
// capped at the caller's threshold; "kubernetis" is three edits from "kubxrnxtxs" (1 − 3/10 = 0.7)
// and four from "kxbxrnxtxs". Glued and phrase forms are each queried, so the glued "newyork"
// finds "New York" at 0.875 × √(7/8) = 0.818, and "knew yorkers" is four edits from "new york", 1
// − 4/12 = 0.667.
TEST(VocabularyRescorerCandidates, TreeModeQueriesEveryTermWithinARadius) {
    struct Case {
        std::vector<CustomVocabularyTerm> terms;
        std::string word;
        std::vector<std::string> adjacent;
        float minSimilarity;
        std::optional<float> floor;
        Lines candidates;
    };
    const std::vector<Case> cases = {
        // "kubernetis": radius min(3, trunc(0.5 × 10)) = 3 finds three edits, not four.
        {{similarityTerm("kubxrnxtxs", 0.0f), similarityTerm("kxbxrnxtxs", 0.0f)},
         "kubernetis",
         {},
         0.5f,
         0.5f,
         {"kubxrnxtxs:1:0.700"}},
        // A floor of 0.8 gives radius 2.
        {{similarityTerm("kubxrnxtxs", 0.0f)}, "kubernetis", {}, 0.8f, std::nullopt, {}},
        // The floor is never above the caller's threshold.
        {{similarityTerm("kubxrnxtxs", 0.0f)}, "kubernetis", {}, 0.5f, 0.9f, {"kubxrnxtxs:1:0.700"}},
        // A multi-word term from a glued compound, a single-word term from a phrase.
        {{similarityTerm("New York")}, "new", {"york"}, 0.5f, std::nullopt, {"New York:2:1.000", "New York:2:0.818"}},
        {{similarityTerm("NewYork")}, "new", {"york"}, 0.5f, std::nullopt, {"NewYork:2:1.000", "NewYork:2:0.875"}},
        // Phrases are searched one edit further: four edits away.
        {{similarityTerm("knew yorkers", 0.0f)}, "new", {"york"}, 0.0f, std::nullopt, {"knew yorkers:2:0.667"}},
        // A floor that is not a number searches distance 0 only.
        {{similarityTerm("kubernetez", 0.0f), similarityTerm("Kubernetes")},
         "kubernetes",
         {},
         0.5f,
         std::nanf(""),
         {"Kubernetes:1:1.000"}},
        // Similarities against the stored lower-cased text, not the normalised one.
        {{similarityTerm("Kubernetes!")}, "kubernetes", {}, 0.5f, std::nullopt, {"Kubernetes!:1:0.909"}},
    };
    // withBKTree is applied per case because the tree is built from that case's terms.
    for (const Case& c : cases) {
        const auto rescorer = rescorerOf(c.terms).withBKTree();
        EXPECT_EQ(described(rescorer.findCandidateTermsForWord(c.word, c.adjacent, c.minSimilarity, c.floor)),
                  c.candidates)
            << c.word << " " << c.terms.front().text();
    }
}

// With debug off, checkLengthRatioRules raises the threshold to 0.8 for "nv" against "NVIDIA"
// (ratio 0.33) or "kube" against "Kubernetes" (0.4), keeps a higher given threshold such as 0.85,
// and leaves equal-length pairs and "kuber" at 0.5; nothing is logged.
TEST(VocabularyRescorerAcceptance, LengthRatioStopwordsAndTheMultiWordFloor) {
    platform::ScopedSystemLogRecorder log;
    const auto quiet = rescorerOf({});
    EXPECT_FLOAT_EQ(quiet.checkLengthRatioRules("nv", "NVIDIA", 0.9f, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ(quiet.checkLengthRatioRules("nv", "NVIDIA", 0.9f, 0.85f), 0.85f);
    EXPECT_FLOAT_EQ(quiet.checkLengthRatioRules("ai", "AI", 0.9f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(quiet.checkLengthRatioRules("kube", "Kubernetes", 0.5f, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ(quiet.checkLengthRatioRules("kuber", "Kubernetes", 0.5f, 0.5f), 0.5f);  // five characters
    EXPECT_TRUE(log->messages().empty());

    struct Case {
        std::vector<std::string> span;
        std::string term;
        std::optional<float> threshold;
    };
    // acceptanceThreshold gives no threshold for a lone stopword such as "the" or "in", 0.85 for a
    // multi-word span holding a stopword such as "the" or "of", and 0.55 for other multi-word
    // spans; "now" is rejected alone but, being absent from the multi-word list, "now play" only
    // gets 0.55.
    const std::vector<Case> cases = {
        {{"the"}, "Thea", std::nullopt},           {{"in"}, "Inn", std::nullopt},  {{"the", "docker"}, "Docker", 0.85f},
        {{"now", "play"}, "Nowplay", 0.55f},       {{"now"}, "Now", std::nullopt}, {{"cuber", "of"}, "Cuberof", 0.85f},
        {{"cuber", "netes"}, "Kubernetes", 0.55f}, {{"ai"}, "AI", 0.5f},           {{"nv"}, "NVIDIA", 0.8f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quiet.acceptanceThreshold(c.span, c.term, 0.9f, 0.5f), c.threshold) << c.span.front();
    // The 0.55 multi-word value does not lower a caller threshold that is already higher.
    EXPECT_EQ(quiet.acceptanceThreshold({"cuber", "netes"}, "Kubernetes", 0.9f, 0.7f), 0.7f);
    // A stopword inside a two-word span leaves the given 0.6 unchanged.
    EXPECT_EQ(quiet.checkStopwordRules("now", 2, {"now", "play"}, "Nowplay", 0.6f).adjustedMinSimilarity, 0.6f);

    // The same calls with debug on log one line each; the first reports the 0.33 ratio and the
    // 0.80 threshold, the third the 0.85 threshold, and every entry is at debug level.
    const auto talking = quiet.withDebugMode(true);
    (void)talking.acceptanceThreshold({"nv"}, "NVIDIA", 0.9f, 0.5f);
    (void)talking.acceptanceThreshold({"the"}, "Thea", 0.9f, 0.5f);
    (void)talking.acceptanceThreshold({"the", "docker"}, "Docker", 0.9f, 0.5f);
    // Only messages under the rescorer's logger category are counted.
    const auto lines = log->messages("VocabularyRescorer");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("0.33"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("0.80"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("0.85"), std::string::npos) << lines[2];
    for (const auto& entry : log->entries()) EXPECT_EQ(entry.type, platform::SystemLogType::debug);
}

// Every multi-word stopword is also a single-word stopword, some common words appear only in the
// single list, and lookups are case-sensitive, so a capitalised word is not found.
TEST(VocabularyRescorerAcceptance, StopwordListsHoldExactlyTheirWords) {
    const auto& single = VocabularyRescorer::stopwords();
    const auto& multi = VocabularyRescorer::multiWordStopwords();
    EXPECT_EQ(single.size(), 122u);
    EXPECT_EQ(multi.size(), 83u);
    for (const auto& word : multi) EXPECT_TRUE(single.contains(word)) << word;
    for (const char* word : {"a", "why", "under", "could", "those"}) EXPECT_TRUE(multi.contains(word)) << word;
    for (const char* word : {"go", "thought", "just", "last", "now", "new"}) {
        EXPECT_TRUE(single.contains(word)) << word;
        EXPECT_FALSE(multi.contains(word)) << word;
    }
    EXPECT_FALSE(single.contains("The"));
}

}  // namespace

// Vocabulary rescoring of one 10-second window: 30 words from their token
// timings, 250 frames × 1,025 classes, three of the vocabulary's terms spoken
// as two-word mis-hearings. The constant spotter answers in constant time (a
// fixed score per token list), so its figures are the rescorer's own work:
// spelling search, tokenisation and bookkeeping. The keyword spotter's run adds
// the constrained CTC scorings (two or three per evaluation) and the spotting
// of the whole matrix, over a matrix in which each word's letters are heard in
// its frames and the three terms' letters in theirs.
#include "MadeUpVocabulary.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcRescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
namespace fs = std::filesystem;

// A fixed score per token list (−1 for the spoken terms, −5 for their
// mis-hearings, −20 for other terms, −1 for anything else) and the three
// spoken terms as detections.
class ConstantSpotter : public RescoringSpotter {
public:
    // Maps each token list to its fixed score. The same term is entered both with and without the
    // leading boundary token.
    std::map<std::vector<int64_t>, float> scores;
    std::vector<Detection> detections;

    // Ignores the log-probs and the frame bounds, so each scoring costs one map lookup. Any
    // unlisted token list scores -1.
    float ctcWordSpotConstrained(const CtcLogProbs&, const std::vector<int64_t>& tokens, int64_t,
                                 int64_t) const override {
        const auto found = scores.find(tokens);
        return found == scores.end() ? -1.0f : found->second;
    }
    // Returns the same stored detections whatever matrix, threshold or vocabulary it is given.
    std::vector<Detection> spotKeywordsFromLogProbs(const CtcLogProbs&, double, const CustomVocabularyContext&,
                                                    float) const override {
        return detections;
    }
};

// Writes a BPE tokenizer with no merges: <unk> is 0, the ▁ marker is 1, and 'a' to 'z' are 2 to
// 27. The folder is named by process id under the temp directory, and the caller removes it.
fs::path writeLetterTokenizer() {
    nlohmann::json vocab = {{"<unk>", 0}, {"\u2581", 1}};
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = c - 'a' + 2;
    const nlohmann::json description = {
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
    const fs::path folder = fs::temp_directory_path() / ("rescoring-benchmark-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << description.dump();
    return folder;
}

struct Window {
    std::string transcript;
    std::vector<TokenTiming> tokens;
    std::vector<VocabularyRescorer::WordTiming> words;
};

// Each heard phrase fills the next pair of "X" slots with its two halves, in order. "cuber netes"
// fills slots 7 and 8, and "pie torch" fills 16 and 17. Each phrase needs a space, and there must
// be enough pairs left.
Window windowWith(const std::vector<std::string>& spoken) {
    std::vector<std::string> words = {"today",      "we",      "deploy", "the", "new",   "cluster", "on",    "X",
                                      "X",          "and",     "then",   "we",  "train", "the",     "model", "with",
                                      "X",          "X",       "while",  "the", "team",  "watches", "X",     "X",
                                      "dashboards", "closely", "before", "a",   "lunch", "break"};
    size_t slot = 0;
    for (const std::string& heard : spoken) {
        while (words[slot] != "X") ++slot;
        words[slot] = heard.substr(0, heard.find(' '));
        words[slot + 1] = heard.substr(heard.find(' ') + 1);
    }
    Window window;
    for (size_t i = 0; i < words.size(); ++i) {
        // Word i spans i/3 s to i/3 + 0.3 s; word 7, for example, runs from 2.333 to 2.633. The 30
        // words therefore cover about 10 s, with a short gap after each word.
        const double start = static_cast<double>(i) / 3.0;
        window.transcript += (i ? " " : "") + words[i];
        window.tokens.push_back({"\u2581" + words[i], static_cast<int>(i), start, start + 0.3, 1.0f});
    }
    window.words = VocabularyRescorer::buildWordTimings(window.tokens);
    return window;
}

// The ids follow writeLetterTokenizer's numbering and assume lowercase letters and spaces only. A
// space maps to the marker 1. "pie" with a boundary gives [1, 17, 10, 6].
std::vector<int64_t> letters(const std::string& text, bool boundary) {
    std::vector<int64_t> ids;
    if (boundary) ids.push_back(1);
    for (const char c : text) ids.push_back(c == ' ' ? 1 : c - 'a' + 2);
    return ids;
}

struct Setup {
    std::shared_ptr<ConstantSpotter> spotter = std::make_shared<ConstantSpotter>();
    std::vector<CustomVocabularyTerm> terms;
    Window window = windowWith({"cuber netes", "pie torch", "graph ana"});
    // A flat matrix at -7 everywhere: with the constant spotter, scores come from its map and not
    // from these values.
    CtcLogProbs logProbs = CtcLogProbs(250, std::vector<float>(1025, -7.0f));

    explicit Setup(size_t termCount) {
        std::vector<std::string> texts = {"kubernetes", "pytorch", "grafana"};
        // termCount must be at least 3, since the count of made-up names is termCount - 3 on a
        // size_t.
        for (const std::string& name :
             madeUpTexts(termCount - texts.size(), 9, {"ka", "ro", "mi", "sen", "tor", "lu", "bex", "na", "vi"}))
            texts.push_back(name);
        for (const std::string& text : texts) {
            terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, letters(text, true));
            // Only the first three terms, the spoken ones, score -1; every made-up term scores
            // -20.
            const float score = terms.size() <= 3 ? -1.0f : -20.0f;
            spotter->scores[letters(text, true)] = score;
            spotter->scores[letters(text, false)] = score;
        }
        // The mis-hearings, with their inner space as the marker, score -5: better than other
        // terms but worse than the right term.
        for (const char* heard : {"cuber netes", "pie torch", "graph ana"})
            spotter->scores[letters(heard, true)] = -5.0f;
        // The spans cover the two slots of each mis-hearing. Slots 7 and 8 run from 7/3 s to 9/3
        // s, ending just after word 8's end at 8/3 + 0.3.
        const std::vector<std::pair<double, double>> spans = {
            {7 / 3.0, 9 / 3.0}, {16 / 3.0, 18 / 3.0}, {22 / 3.0, 24 / 3.0}};
        for (size_t i = 0; i < spans.size(); ++i)
            spotter->detections.push_back({terms[i], -2.0f, spans[i].first, spans[i].second});
    }

    // Uses the given scorer when there is one, otherwise the constant spotter. The tokenizer
    // folder exists only for the duration of the create call.
    VocabularyRescorer rescorer(bool rescue, std::shared_ptr<const RescoringSpotter> scorer = nullptr) const {
        VocabularyRescorerConfig config;
        config.spotterRescueEnabled = rescue;
        const fs::path folder = writeLetterTokenizer();
        auto rescorer =
            VocabularyRescorer::create(scorer ? std::move(scorer) : spotter,
                                       CustomVocabularyContext(terms, 0.5f, -12.0f, 0.52f, 0.54f, 3), config, folder);
        fs::remove_all(folder);
        return rescorer;
    }
};

// The blank is the last of the 1,025 classes, so letter ids 0 to 27 never collide with it.
constexpr int64_t kBlank = 1024;
// 250 frames at 0.04 s each make exactly 10 s.
constexpr double kFrameDuration = 0.04;

// Blank 0 in every frame; in the frames of a word its marker and letters at
// −1 (the spoken term's across both words of a mis-hearing), all else −20.
CtcLogProbs heardMatrix(const Window& window) {
    // Both halves of each mis-hearing map to its term, so the term's letters light up across the
    // frames of both words.
    const std::map<std::string, std::string> spoken = {{"cuber", "kubernetes"}, {"netes", "kubernetes"},
                                                       {"pie", "pytorch"},      {"torch", "pytorch"},
                                                       {"graph", "grafana"},    {"ana", "grafana"}};
    CtcLogProbs matrix(250, std::vector<float>(1025, -20.0f));
    for (size_t f = 0; f < matrix.size(); ++f) {
        matrix[f][kBlank] = 0.0f;
        // Frame f sits at f × 0.04 s. Word 0 covers [0, 0.3), which is frames 0 to 7. Frame 8, at
        // 0.32 s, falls in the gap before word 1 and keeps only the blank.
        const double time = static_cast<double>(f) * kFrameDuration;
        for (const auto& word : window.words) {
            if (time < word.startTime || time >= word.endTime) continue;
            const auto term = spoken.find(word.word);
            for (const int64_t id : letters(term == spoken.end() ? word.word : term->second, true))
                if (id >= 0 && id < kBlank) matrix[f][static_cast<size_t>(id)] = -1.0f;
        }
    }
    return matrix;
}

}  // namespace

static void BM_RescoreWindowTenTermsOnKeywordSpotter(benchmark::State& state) {
    const Setup setup(10);
    const fs::path models = fs::path(VOKALINE_CTC_MODELS_DIR) / "Repositories" / "ctc110m";
    // The real ctc110m model is loaded from the test models folder, with blank 1024 matching
    // heardMatrix.
    const auto keywordSpotter =
        std::make_shared<const CtcKeywordSpotter>(CtcModels::loadDirect(models, CtcModelVariant::ctc110m), kBlank);
    const VocabularyRescorer rescorer =
        setup.rescorer(true, std::make_shared<const CtcRescoringSpotter>(keywordSpotter));
    const CtcLogProbs matrix = heardMatrix(setup.window);
    size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescorer.ctcTokenRescore(setup.window.transcript, setup.window.tokens, matrix,
                                                     kFrameDuration, 4.5f, 0.5, 0.5f);
        replacements = output.replacements.size();
        benchmark::DoNotOptimize(output.text.data());
    }
    // After timing, the run is marked as an error if the window did not get exactly three
    // replacements.
    if (replacements != 3) state.SkipWithError("the window did not get its three terms");
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_RescoreWindowTenTermsOnKeywordSpotter)->Unit(benchmark::kMillisecond);

static void BM_RescoreWindowTenTermsWithRescue(benchmark::State& state) {
    const Setup setup(10);
    // Rescue is on with the constant spotter and the flat matrix, so this times the rescorer's own
    // work on the fixed scores.
    const VocabularyRescorer rescorer = setup.rescorer(true);
    size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescorer.ctcTokenRescore(setup.window.transcript, setup.window.tokens, setup.logProbs, 0.04,
                                                     4.5f, 0.5, 0.5f);
        replacements = output.replacements.size();
        benchmark::DoNotOptimize(output.text.data());
    }
    if (replacements != 3) state.SkipWithError("the window did not get its three terms");
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_RescoreWindowTenTermsWithRescue)->Unit(benchmark::kMillisecond);

static void BM_TermCentricPassHundredTerms(benchmark::State& state) {
    const Setup setup(100);
    // Rescue is off here. The term-centric pass takes the window's word timings instead of its
    // tokens and runs over 100 terms.
    const VocabularyRescorer rescorer = setup.rescorer(false);
    for (auto _ : state) {
        const auto output = rescorer.rescoreWithConstrainedCTCTermCentric(setup.window.transcript, setup.window.words,
                                                                          setup.logProbs, 0.04, 4.5f, 0.5, 0.5f);
        benchmark::DoNotOptimize(output.text.data());
    }
}
BENCHMARK(BM_TermCentricPassHundredTerms)->Unit(benchmark::kMillisecond);

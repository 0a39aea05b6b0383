// The hot paths of context biasing over vocabularies of 10,000 terms:
// encoding every term with a tokenizer of about 10,000 merge rules, a BK-tree
// query within three edits, and one edit distance of two ten-letter words.
#include "MadeUpVocabulary.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.h"
#include "Vokaline/Shared/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using vokaline::BpeTokenizer;
namespace fs = std::filesystem;

constexpr size_t kTerms = 10000;
constexpr size_t kMerges = 10000;
// This is U+2581, three bytes in UTF-8. referenceEncode steps over it as one token by its byte
// length.
const std::string kMark = "\u2581";

// Terms are built by madeUpTexts from these syllables. The description, the encoded terms, the
// tree and its queries each use a different seed.
std::vector<std::string> terms(size_t count, uint64_t seed) {
    static const std::vector<std::string> syllables = {"ka", "ro",  "mi", "sen",  "tor", "lu", "bex", "na",
                                                       "vi", "dra", "po", "quil", "es",  "an", "zu",  "rel",
                                                       "ti", "gor", "ha", "mon",  "cy",  "fe", "lo",  "un"};
    return madeUpTexts(count, seed, syllables);
}

// A description whose merges build the words of a corpus left to right ("▁"
// first), in order of first use, until there are kMerges of them.
fs::path writeDescription() {
    std::vector<std::pair<std::string, std::string>> merges;
    std::set<std::pair<std::string, std::string>> seen;
    // Ids stay dense because addPiece gives each new piece the current size as its id. After
    // "<unk>" (0) and the mark (1), the letters a–z take 2–27.
    nlohmann::json vocab = {{"<unk>", 0}, {kMark, 1}};
    const auto addPiece = [&](const std::string& piece) {
        if (!vocab.contains(piece)) vocab[piece] = vocab.size();
    };
    for (char c = 'a'; c <= 'z'; ++c) addPiece(std::string(1, c));
    for (const std::string& word : terms(4 * kMerges, 7)) {
        if (word.find(' ') != std::string::npos) continue;
        // Each word grows from the mark one letter at a time, and every unseen (prefix, letter)
        // pair becomes the next merge, with the joined piece added to vocab. For example, "karo"
        // adds (▁,k), (▁k,a), (▁ka,r) and (▁kar,o), and a later "kami" adds only (▁ka,m) and
        // (▁kam,i).
        std::string built = kMark;
        for (const char c : word) {
            const std::pair<std::string, std::string> pair(built, std::string(1, c));
            if (seen.insert(pair).second) {
                merges.push_back(pair);
                addPiece(built + c);
            }
            built += c;
            // The loop stops at exactly kMerges merges, even partway through a word. The outer
            // check then ends the corpus loop.
            if (merges.size() == kMerges) break;
        }
        if (merges.size() == kMerges) break;
    }
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& [left, right] : merges) rules.push_back(left + " " + right);
    // The description holds the model type, vocab as piece → id, and merges as "left right"
    // strings in rank order.
    const nlohmann::json root = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", rules}}}};
    // The folder is named per process id, so runs at the same time do not overwrite each other's
    // file.
    const fs::path folder = fs::temp_directory_path() / ("context-biasing-benchmark-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // load reads it.
    std::ofstream(folder / "tokenizer.json") << root.dump();
    return folder;
}

// The encoding as first written: the rank of a pair found by a linear search
// of the merge list. The reference the rank table must agree with.
std::vector<int64_t> referenceEncode(const BpeTokenizer& tokenizer, const std::string& text) {
    std::string marked = kMark;
    // Spaces become the mark, and a mark leads the text as it would at a word start.
    for (const char c : text) marked += c == ' ' ? kMark : std::string(1, c);  // lower-case ASCII already
    std::vector<std::string> tokens = {kMark};
    // Splitting starts after the leading mark. Each mark is one token of its three bytes, and any
    // other byte is a token of its own.
    for (size_t i = kMark.size(); i < marked.size();) {
        const size_t length = marked.compare(i, kMark.size(), kMark) == 0 ? kMark.size() : 1;
        tokens.push_back(marked.substr(i, length));
        i += length;
    }
    const auto& merges = tokenizer.merges();
    while (tokens.size() >= 2) {
        // Each pass finds the lowest rank among all adjacent pairs. The inner search stops at the
        // current best, so later pairs only look for lower ranks.
        size_t best = merges.size();
        for (size_t i = 0; i + 1 < tokens.size(); ++i)
            for (size_t rank = 0; rank < best; ++rank)
                if (merges[rank].first == tokens[i] && merges[rank].second == tokens[i + 1]) {
                    best = rank;
                    break;
                }
        // When no adjacent pair is a merge, the tokens are final.
        if (best == merges.size()) break;
        std::vector<std::string> merged;
        // The best merge is applied to every non-overlapping occurrence in one left-to-right pass.
        for (size_t i = 0; i < tokens.size();) {
            if (i + 1 < tokens.size() && tokens[i] == merges[best].first && tokens[i + 1] == merges[best].second) {
                merged.push_back(tokens[i] + tokens[i + 1]);
                i += 2;
            } else {
                merged.push_back(tokens[i++]);
            }
        }
        tokens = std::move(merged);
    }
    std::vector<int64_t> ids;
    for (const auto& token : tokens) {
        const auto found = tokenizer.vocab().find(token);
        // Pieces missing from vocab map to 0, the "<unk>" id that writeDescription assigns.
        ids.push_back(found == tokenizer.vocab().end() ? 0 : found->second);
    }
    return ids;
}

}  // namespace

static void BM_BpeEncodeTenThousandTerms(benchmark::State& state) {
    const fs::path folder = writeDescription();
    const BpeTokenizer tokenizer = BpeTokenizer::load(folder);
    // The folder is removed right after load, so the merges and vocab used below come from what
    // load already read.
    fs::remove_all(folder);
    const std::vector<std::string> vocabulary = terms(kTerms, 11);
    // Every 50th term (200 of the 10,000) is checked against the linear search before any timing,
    // and a mismatch skips the benchmark.
    for (size_t i = 0; i < vocabulary.size(); i += 50) {
        if (tokenizer.encode(vocabulary[i], false, true) != referenceEncode(tokenizer, vocabulary[i])) {
            state.SkipWithError(("the rank table disagrees with the linear search on " + vocabulary[i]).c_str());
            return;
        }
    }
    size_t tokens = 0;
    for (auto _ : state) {
        // The count is reset each iteration, so the counter reports the tokens of one pass over
        // all terms.
        tokens = 0;
        for (const std::string& term : vocabulary) tokens += tokenizer.encode(term, false, true).size();
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["merges"] = static_cast<double>(tokenizer.merges().size());
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_BpeEncodeTenThousandTerms)->Unit(benchmark::kMillisecond);

static void BM_BKTreeSearchWithinThree(benchmark::State& state) {
    std::vector<vokaline::CustomVocabularyTerm> vocabulary;
    for (const std::string& text : terms(kTerms, 13)) vocabulary.emplace_back(text);
    const vokaline::BKTree tree(vocabulary);
    const std::vector<std::string> queries = terms(64, 17);
    size_t query = 0;
    size_t visited = 0;
    size_t searches = 0;
    for (auto _ : state) {
        // The queries cycle through all 64, and each callback call is counted in visited, which is
        // averaged per search below.
        const auto results = tree.search(queries[query++ % queries.size()], 3, [&](const std::string&) { ++visited; });
        benchmark::DoNotOptimize(results.data());
        ++searches;
    }
    state.counters["visited"] = static_cast<double>(visited) / static_cast<double>(searches);
    state.counters["terms"] = static_cast<double>(tree.count());
}
BENCHMARK(BM_BKTreeSearchWithinThree)->Unit(benchmark::kMillisecond);

// The two words differ by two substitutions, so their distance is 2.
static void BM_LevenshteinTenLetterWords(benchmark::State& state) {
    const std::string first = "kubernetes";
    const std::string second = "cubernates";
    for (auto _ : state) {
        benchmark::DoNotOptimize(vokaline::StringUtils::levenshteinDistance(first, second));
    }
}
BENCHMARK(BM_LevenshteinTenLetterWords);

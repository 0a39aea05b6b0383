/*
 * Parses an ARPA back-off file line by line into the word table, unigram arrays and bigram table,
 * converting base-10 log values to natural logs. load tracks the current section from backslash
 * headers and keeps 1-gram and 2-gram lines. Lines of any other section still have their first
 * field checked but are not stored. Bigrams are collected and stored in one batch at the end.
 * score prefers an exact bigram and otherwise falls back to the previous word's back-off plus the
 * word's unigram.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include "Platform/UTF8Validation.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/DecimalInteger.h"

#include <array>

namespace vokaline {

namespace {

// Created on first use and shared by every load.
const AppLogger& arpaLanguageModelLogger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// The first four fields between tab characters (empty fields count) and how
// many there are, counted up to four.
struct Fields {
    // Splits on tabs into at most four fields, and anything past the fourth is not read. For
    // example, '-1.2', 'the' and '-0.3' separated by tabs give those three values with count 3,
    // while a line without tabs gives one field.
    explicit Fields(std::string_view line) {
        size_t start = 0;
        while (count < values.size()) {
            const size_t tab = line.find('\t', start);
            values[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
    }
    // The back-off in field `index` when there is one: 0 when it does not parse.
    float backoff(size_t index) const {
        if (count <= index) return 0.0f;
        // Multiplying by ln 10 converts the file's log10 value; for example, -0.3 becomes about
        // -0.69.
        return parseWholeFloat(values[index]).value_or(0.0f) * ARPALanguageModel::log10ToNat;
    }

    std::array<std::string_view, 4> values;
    size_t count = 0;
};

enum class Section { none, unigrams, bigrams };

// Any other header, such as a 3-grams section, returns none, so the lines that follow are parsed
// but not stored.
Section sectionNamed(std::string_view line) {
    if (line == "\\1-grams:") return Section::unigrams;
    if (line == "\\2-grams:") return Section::bigrams;
    return Section::none;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    auto reader = ARPALineReader::open(file);
    if (!reader) throw ARPAError::cannotOpen(file.string());
    ARPALanguageModel model;
    // Bigrams are gathered in file order and put into a table sized once for all.
    ARPAPageArray<ARPAPairTable::Pair> bigrams;
    Section section = Section::none;
    while (const auto line = reader->readLine()) {
        // Malformed UTF-8 is logged in its repaired form and the line is skipped.
        if (!platform::isValidUTF8(*line)) {
            arpaLanguageModelLogger().warning("Skipping malformed ARPA line: " + platform::wellFormedUTF8(*line));
            continue;
        }
        if (line->empty() || line->starts_with("\\data\\")) continue;
        if (*line == "\\end\\") break;
        if (line->starts_with('\\')) {
            section = sectionNamed(*line);
            continue;
        }
        // Count lines of the data header carry no entries and are skipped.
        if (line->starts_with("ngram ")) continue;
        const Fields fields(*line);
        const auto value = parseWholeFloat(fields.values[0]);
        if (!value) {
            arpaLanguageModelLogger().warning("Skipping malformed ARPA line: " + std::string(*line));
            continue;
        }
        const float logProb = *value * log10ToNat;
        // A unigram line needs a word after the probability and a bigram line needs two words; the
        // optional back-off sits in the following field. Lines that are too short are dropped
        // without a warning.
        if (section == Section::unigrams && fields.count >= 2) {
            model.setUnigram(fields.values[1], Entry{logProb, fields.backoff(2)});
        } else if (section == Section::bigrams && fields.count >= 3) {
            // Bigram words are interned even without a unigram, so word numbers can exceed the
            // length of the unigram arrays.
            const uint32_t previous = model.words_.intern(fields.values[1]);
            const uint32_t word = model.words_.intern(fields.values[2]);
            bigrams.push_back({ARPAPairTable::keyOf(previous, word), Entry{logProb, fields.backoff(3)}});
        }
    }
    model.bigrams_.assignAll(bigrams);
    return model;
}

void ARPALanguageModel::setUnigram(std::string_view word, const Entry& entry) {
    const uint32_t id = words_.intern(word);
    // Both arrays grow to cover the new number. The count rises only the first time a word gets a
    // unigram, so a repeated line replaces the entry without counting twice.
    if (id >= unigrams_.size()) {
        unigrams_.resize(id + 1);
        hasUnigram_.resize(id + 1);
    }
    unigrams_[id] = entry;
    if (!hasUnigram_[id]) ++unigramCount_;
    hasUnigram_[id] = 1;
}

void ARPALanguageModel::setBigram(std::string_view previous, std::string_view word, const Entry& entry) {
    const uint32_t first = words_.intern(previous);
    const uint32_t second = words_.intern(word);
    bigrams_.assign(first, second, entry);
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::unigram(std::string_view word) const {
    const uint32_t id = words_.find(word);
    // A word interned only through bigrams lies past the arrays or has no flag set, and so reports
    // no unigram.
    if (id >= hasUnigram_.size() || !hasUnigram_[id]) return std::nullopt;
    return unigrams_[id];
}

std::optional<ARPALanguageModel::Entry> ARPALanguageModel::bigram(std::string_view previous,
                                                                  std::string_view word) const {
    const uint32_t first = words_.find(previous);
    const uint32_t second = words_.find(word);
    if (first == ARPAWordTable::none || second == ARPAWordTable::none) return std::nullopt;
    const Entry* entry = bigrams_.find(first, second);
    return entry ? std::optional<Entry>(*entry) : std::nullopt;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    const uint32_t id = words_.find(word);
    float backoff = 0.0f;
    if (prev) {
        const uint32_t previous = words_.find(*prev);
        if (previous != ARPAWordTable::none) {
            if (id != ARPAWordTable::none)
                if (const Entry* pair = bigrams_.find(previous, id)) return pair->logProb;
            // Otherwise the previous word's back-off is added; for example, a back-off of -0.5 and
            // a unigram of -3.0 give -3.5. An unknown previous word adds nothing.
            if (previous < unigrams_.size()) backoff = unigrams_[previous].backoff;
        }
    }
    return backoff + (id < hasUnigram_.size() && hasUnigram_[id] ? unigrams_[id].logProb : unkLogProb);
}

}  // namespace vokaline

#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include "Platform/UTF8Validation.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/DecimalInteger.h"

#include <vector>

namespace vokaline {

namespace {

const AppLogger& logger() {
    static const AppLogger logger("ARPALanguageModel");
    return logger;
}

// The fields between tab characters; empty fields count.
std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// The back-off in field `index` when there is one: 0 when it does not parse.
float backoffOf(const std::vector<std::string_view>& fields, size_t index) {
    if (fields.size() <= index) return 0.0f;
    return parseWholeFloat(fields[index]).value_or(0.0f) * ARPALanguageModel::log10ToNat;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    auto reader = ARPALineReader::open(file);
    if (!reader) throw ARPAError::cannotOpen(file.string());
    ARPALanguageModel model;
    std::string section;
    std::vector<std::string_view> fields;
    while (const auto line = reader->readLine()) {
        if (!platform::isValidUTF8(*line)) {
            logger().warning("Skipping malformed ARPA line: " + platform::replacingInvalidUTF8(*line));
            continue;
        }
        if (line->empty() || line->starts_with("\\data\\")) continue;
        if (*line == "\\end\\") break;
        if (line->starts_with('\\')) {
            section = *line;
            continue;
        }
        if (line->starts_with("ngram ")) continue;
        fields = tabFields(*line);
        const auto value = parseWholeFloat(fields[0]);
        if (!value) {
            logger().warning("Skipping malformed ARPA line: " + *line);
            continue;
        }
        const Entry entry{*value * log10ToNat, 0.0f};
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams.insert_or_assign(std::string(fields[1]), Entry{entry.logProb, backoffOf(fields, 2)});
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            auto previous = model.bigrams.find(fields[1]);
            if (previous == model.bigrams.end()) previous = model.bigrams.try_emplace(std::string(fields[1])).first;
            previous->second.insert_or_assign(std::string(fields[2]), Entry{entry.logProb, backoffOf(fields, 3)});
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> prev) const {
    float backoff = 0.0f;
    if (prev) {
        if (const auto previous = bigrams.find(*prev); previous != bigrams.end())
            if (const auto pair = previous->second.find(word); pair != previous->second.end())
                return pair->second.logProb;
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram == unigrams.end() ? unkLogProb : unigram->second.logProb);
}

}  // namespace vokaline

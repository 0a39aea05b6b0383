#pragma once

// Made-up vocabulary texts for the context-biasing benchmarks: words of two to
// four syllables drawn from a list, and every fifth text a two-word phrase, as
// a user's list of names and jargon reads. The same seed gives the same texts.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::string> madeUpTexts(size_t count, uint64_t seed, const std::vector<std::string>& syllables) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<size_t> syllable(0, syllables.size() - 1);
    std::uniform_int_distribution<int> length(2, 4);
    const auto word = [&] {
        std::string text;
        for (int i = length(generator); i > 0; --i) text += syllables[syllable(generator)];
        return text;
    };
    std::vector<std::string> result;
    for (size_t i = 0; i < count; ++i) result.push_back(i % 5 == 4 ? word() + " " + word() : word());
    return result;
}

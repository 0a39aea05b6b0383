#pragma once

// Made-up recordings for the benchmarks over library records: words from a
// small vocabulary of Russian and English, 0.41 s apart, two speakers taking
// turns every 120 words, one minute between the recordings' dates.
#include "LorvaneCore/Transcript/Transcript.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lorvane::benchmarks {

inline Transcript recording(int64_t index, int64_t wordCount) {
    static const char* vocabulary[] = {"сегодня", "мы",      "обсудили", "бюджет",   "и",
                                       "сроки",   "проекта", "release",  "команда",  "согласна.",
                                       "next",    "steps,",  "вопрос",   "остаётся", "открытым."};
    std::vector<TranscriptWord> words;
    words.reserve(static_cast<size_t>(wordCount));
    for (int64_t i = 0; i < wordCount; ++i)
        words.push_back({vocabulary[(i * 7 + index) % 15], i * 0.41, i * 0.41 + 0.33, 0.87f});
    std::vector<SpeakerSpan> speakers;
    for (int64_t first = 0; first < wordCount; first += 120)
        speakers.push_back({WordRange(first, std::min(first + 119, wordCount - 1)), (first / 120) % 2 ? "B" : "A"});
    return Transcript("запись-" + std::to_string(index) + ".m4a", wordCount * 0.41, TranscriptionLanguage::russian,
                      platform::dateFromUnixSeconds(1740821400 + index * 60), 30, 10, std::move(words),
                      std::move(speakers));
}

}  // namespace lorvane::benchmarks

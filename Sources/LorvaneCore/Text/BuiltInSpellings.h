#pragma once

#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <vector>

namespace lorvane {

// The built-in rules that restore the usual written form of technical terms and
// product names ("javascript" → "JavaScript"), in their fixed order.
struct BuiltInSpellings {
    static constexpr size_t count = 239;
    static const std::vector<TranscriptCorrection>& all();  // built once, thread-safe
};

}  // namespace lorvane

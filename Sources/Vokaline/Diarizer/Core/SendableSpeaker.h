#pragma once

#include "Platform/Date.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vokaline {

class Speaker;

// A flat, integer-identified copy of a speaker for callers.
struct SendableSpeaker {
    int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    platform::Date createdAt;
    platform::Date updatedAt;

    // id: the speaker's id read as a decimal integer (an optional sign, then
    // ASCII digits, within 64 bits), otherwise a non-negative hash of its text.
    static SendableSpeaker from(const Speaker& speaker);

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

}  // namespace vokaline

template <>
struct std::hash<vokaline::SendableSpeaker> {
    size_t operator()(const vokaline::SendableSpeaker& speaker) const noexcept {
        return std::hash<int64_t>{}(speaker.id);
    }
};

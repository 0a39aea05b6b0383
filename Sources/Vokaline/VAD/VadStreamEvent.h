#pragma once

#include <cstdint>
#include <optional>

namespace vokaline {

// Speech began or ended at a padded sample position of the stream.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    int64_t sampleIndex = 0;
    std::optional<double> time;  // seconds, present when asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

}  // namespace vokaline

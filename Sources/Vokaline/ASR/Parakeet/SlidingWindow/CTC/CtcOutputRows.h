#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace coreml {
class MLMultiArray;
}

namespace vokaline {

// The frames of the first batch entry of a CTC output array [batch, frames,
// tokens, ...] (index 0 in every dimension but the frame and token ones) as
// rows of 32-bit floats, read through the array's strides.
class CtcOutputRows {
public:
    // None for a type other than Float32, Float16 or Double, fewer than three
    // dimensions, or no tokens or no batch entry to read.
    static std::optional<CtcOutputRows> of(const coreml::MLMultiArray& array);

    int64_t frames() const { return frames_; }
    int64_t tokens() const { return tokens_; }
    // Frame t's `tokens()` values: in place for Float32 rows of unit stride,
    // else converted into a buffer that the next call reuses.
    const float* row(int64_t frame);

private:
    explicit CtcOutputRows(const coreml::MLMultiArray& array);

    const coreml::MLMultiArray* array_;
    int64_t frames_ = 0;
    int64_t tokens_ = 0;
    bool inPlace_ = false;
    std::vector<float> buffer_;
};

}  // namespace vokaline

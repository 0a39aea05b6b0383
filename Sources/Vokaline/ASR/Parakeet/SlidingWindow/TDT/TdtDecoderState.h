#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <memory>
#include <optional>

namespace vokaline {

// The prediction network's recurrent state, carried from one decoded window to
// the next. Copies share the state arrays (they are written in place).
struct TdtDecoderState {
    std::shared_ptr<coreml::MLMultiArray> hiddenState;      // [layers, 1, 640] Float32
    std::shared_ptr<coreml::MLMultiArray> cellState;        // same shape
    std::optional<int> lastToken;                           // fed to the next prediction-network run
    std::shared_ptr<coreml::MLMultiArray> predictorOutput;  // cached "decoder" output for lastToken; null: none
    std::optional<int> timeJump;                            // frames past the window's end the last call stopped at

    // Zeroed aligned arrays; throws the allocator's error.
    explicit TdtDecoderState(int decoderLayers);
    // The same for the chunked recognizers: it reports the allocation error too,
    // and never hands out a state without arrays.
    static TdtDecoderState make(int decoderLayers) { return TdtDecoderState(decoderLayers); }

    // A copy with arrays of its own (Float32, contiguous), for a decoder run
    // whose writes must not reach this state. Throws the allocator's error.
    TdtDecoderState withOwnArrays() const;

    // Zeroes both arrays in place and clears the optional fields.
    void reset();
    // Adopts "h_out" and "c_out" when they are multi-arrays; nothing else changes.
    void update(const coreml::MLFeatureProvider& output);
};

}  // namespace vokaline

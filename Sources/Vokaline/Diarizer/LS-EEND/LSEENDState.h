#pragma once

#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDMetadata.h"

#include <array>
#include <memory>
#include <string>

namespace vokaline {

// The recurrent state an LS-EEND model carries from one call to the next: six
// float32 arrays on 64-byte-aligned memory (innermost rows padded to 16). The
// value holds references, so copies share the arrays; copy() is the deep copy.
struct LSEENDState {
    using Array = std::shared_ptr<coreml::MLMultiArray>;

    // One state array with the model's input and output names.
    struct Field {
        Array LSEENDState::*member;
        const char* inputName;
        const char* outputName;
    };
    static const std::array<Field, 6>& fields();

    Array encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
    Array encRetScale;   // [encNLayers, 1]
    Array encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
    Array cnnWindow;     // [1, nUnits, 2 × convDelay]
    Array decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
    Array decRetScale;   // [decNLayers, 1]

    // Six zero-filled arrays shaped by the metadata; the allocation error
    // passes on.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);

    // Zero-fills the six arrays in place.
    void reset();
    // New aligned arrays of the same shapes holding the same values.
    LSEENDState copy() const;
    // Writes this state's values into another state's arrays of the same
    // shapes, honouring both sides' strides.
    void copy(const LSEENDState& to) const;
};

}  // namespace vokaline

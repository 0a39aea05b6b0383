#pragma once

#include "Vokaline/Shared/ZeroCopyFeatureProvider.h"

#include <vector>

namespace vokaline {

// The diarizer models' zero-copy provider: chaining with further features, and
// waveform/mask pairs.
class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
public:
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

    // `additionalFeatures` plus the output named `outputName` under `to` (which
    // wins over an additional feature of that name); none when the source has
    // no such output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const coreml::MLFeatureProvider& source, const std::string& outputName, const std::string& to,
        std::map<std::string, coreml::MLFeatureValue> additionalFeatures = {});

    // One provider answering "waveform" and "mask" per position of the shorter list.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& masks);
};

}  // namespace vokaline

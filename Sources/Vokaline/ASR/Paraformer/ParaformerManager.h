#pragma once

#include "Vokaline/ASR/Paraformer/ParaformerModels.h"
#include "Vokaline/Shared/AppLogger.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vokaline {

// Mandarin transcription of a whole recording (at most 512 feature frames of
// it) with the Paraformer models: preprocessor, encoder, firing weights,
// continuous integrate-and-fire in our code, then one decoder pass and a
// greedy pick per token slot. Keeps no state between calls, so calls may run
// at once; failures are ASRError::processingFailed or the runtime's errors.
// Log category "ParaformerManager".
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // Download (force off), load, and a manager over the models.
    static std::shared_ptr<ParaformerManager> load(ParaformerPrecision precision = ParaformerPrecision::int8,
                                                   const DownloadProgressHandler& progressHandler = {});

    const ParaformerModels& models() const { return models_; }

    // Reads and converts the whole file to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioFile) const;
    // 16 kHz mono samples in, text out (possibly empty). Audio without a
    // feature frame (empty, or shorter than one analysis window) gives the
    // empty text without running the encoder, weights or decoder.
    std::string transcribe(std::span<const float> audio) const;

private:
    std::string decode(const coreml::MLMultiArray& logits, int64_t tokenCount) const;

    AppLogger logger_{"ParaformerManager"};
    ParaformerModels models_;
};

}  // namespace vokaline

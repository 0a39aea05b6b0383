#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/UnifiedEncoderPrecision.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coreml {
class MLModel;
class MLMultiArray;
}  // namespace coreml

namespace vokaline {

class Tokenizer;
class UnifiedMelExtractor;
class UnifiedRnntDecoder;

// What the offline and the streaming unified recognizers share: the model set
// of the "parakeet-unified-en-0.6b" repository (an encoder on the configured
// compute units, the single-step prediction and joint networks on the CPU,
// the vocabulary), its download and loading, and one encoder pass over a
// window.
//
// The state sits behind one lock that loads, the download and the encoder run
// without; feeding calls run one at a time (they share the mel extractor's
// scratch). A load, reset() or cleanup() while a window waits for the encoder
// bumps the generation, so that window commits nothing.
class UnifiedRecognizerBase : public StreamingAsrManager {
public:
    ~UnifiedRecognizerBase() override;
    UnifiedRecognizerBase(const UnifiedRecognizerBase&) = delete;
    UnifiedRecognizerBase& operator=(const UnifiedRecognizerBase&) = delete;

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    coreml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(const coreml::MLModelConfiguration& configuration);

    // loadModels(no folder, no configuration, no handler).
    void loadModels() override;
    // The repository below `modelsFolder` (by default the package's models
    // folder), downloaded unless this recognizer's encoder file is there,
    // then loaded; a given configuration replaces mlConfiguration first.
    void loadModels(const std::optional<std::filesystem::path>& modelsFolder,
                    const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {});
    // Validates the configuration, drops every model of an earlier load, then
    // loads the encoder, the prediction and joint networks (each kept as it
    // arrives), the vocabulary, the decoder and the mel extractor. A failure
    // is thrown and keeps what this load had set.
    void loadModelsFrom(const std::filesystem::path& folder);

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    // reset() (its failure ignored), then the models, decoder, extractor and
    // vocabulary are dropped.
    void cleanup() noexcept override;

    // What is loaded (for tests).
    struct Models {
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<coreml::MLModel> decoder;
        std::shared_ptr<coreml::MLModel> jointDecision;
        bool tokenizer = false;
        bool rnntDecoder = false;
        bool melExtractor = false;
    };
    Models loadedModels() const;

    // The texts and files that tell the two recognizers apart.
    struct Flavour {
        std::string loadingFrom;    // + folder + "..."
        std::string loaded;         // logged after a load
        std::string usingCached;    // + repository folder
        std::string downloadingTo;  // + models folder + "..."
        std::string cleanedUp;      // logged by cleanup()
        std::string encoderFile;
        std::optional<std::string> downloadVariant;
        ModelNameSet additionalModelNames;
        int64_t melWindowSamples = 0;
    };

protected:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    UnifiedRecognizerBase(const std::string& category, const std::optional<coreml::MLModelConfiguration>& configuration,
                          UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision, Flavour flavour);

    // The models one window works with, taken when it starts: a cleanup()
    // meanwhile lets it finish with them.
    struct WindowModels {
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<UnifiedMelExtractor> melExtractor;
        std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
    };
    struct Encoded {
        std::shared_ptr<coreml::MLMultiArray> encoder;  // [1, D, T], any readable type and strides
        int64_t validFrames = 0;                        // "encoder_length"[0] within 0 … T
    };

    // The window's features and its encoder pass; the caller holds the
    // feeding lock, not the state lock. Throws
    // ASRError::processingFailed("Unified encoder failed to produce output")
    // for a missing output and "Unexpected encoder output …" for one that is
    // not [1, D, T]; prediction errors pass.
    static Encoded encode(const WindowModels& models, std::span<const float> window, int64_t validCount);

    // The window buffer of the feeding call: `windowSamples` values, the
    // samples at its start and zeros after them.
    std::span<const float> fillWindow(std::span<const float> samples, int64_t windowSamples);

    // Empties the stream, bumps the generation and resets the decoder (its failure is thrown).
    virtual void resetLocked() = 0;

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    std::mutex feeding_;         // one feeding call at a time
    std::vector<float> window_;  // the feeding call's window buffer

    mutable std::mutex mutex_;  // everything below
    coreml::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
    std::shared_ptr<coreml::MLModel> jointDecision_;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::shared_ptr<UnifiedMelExtractor> melExtractor_;
    PartialTranscriptCallback partialCallback_;
    uint64_t generation_ = 0;  // bumped by loads, reset and cleanup

private:
    void dropModelsLocked();

    const Flavour flavour_;
    std::mutex loading_;  // one load at a time, and no cleanup during one
};

}  // namespace vokaline

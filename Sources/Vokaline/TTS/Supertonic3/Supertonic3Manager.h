#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VectorEstimator.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

class Supertonic3ModelStore;
struct Supertonic3VoiceStyle;

// The Supertonic3 engine's entry: initialise it (which downloads and loads the
// models as needed), then speak texts of any length. A text is cut into
// chunks the models take, synthesized chunk after chunk on the caller's
// thread and joined with silence. Voice styles come from
// Supertonic3ResourceDownloader::loadVoiceStyle. Safe to share between
// threads; no lock is held while models load or run.
class Supertonic3Manager : public std::enable_shared_from_this<Supertonic3Manager> {
public:
    struct Synthesis {
        std::vector<float> samples;  // at the configuration's sample rate
        float duration = 0;          // predicted seconds, silences included
    };

    // Loads nothing. Without a directory the default models folder is used;
    // the noise source is for tests (unseeded noise without one).
    Supertonic3Manager(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator, Supertonic3Synthesizer::NoiseSource noise = {});

    // A manager made and initialised; initialize()'s error passes on.
    static std::shared_ptr<Supertonic3Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                 coreml::MLComputeUnits computeUnits,
                                                                 Supertonic3VectorEstimator vectorEstimator);

    // Returns at once when initialised. Otherwise loads a new store and the
    // character table "unicode_indexer.json"; any failure leaves the manager
    // uninitialised (Supertonic3Error unicodeIndexerLoadFailed for the table).
    void initialize();
    bool isAvailable() const;

    // Throws Supertonic3Error notInitialized, emptyText when no chunk has
    // anything to say, inferenceFailed "silence" for a silence that is not
    // finite or above 600 s, and whatever a chunk's synthesis throws (no
    // samples are returned in part).
    Synthesis synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                         int totalSteps = Supertonic3Constants::defaultTotalSteps,
                         float speed = Supertonic3Constants::defaultSpeed,
                         float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    // Unloads the models; a later initialize() builds a new store. Never throws.
    void cleanup();

    // The text's chunks as they are synthesized: the chunker's, each split at
    // words again when its preprocessed form exceeds the models' 128 scalars,
    // and without those that clean to nothing.
    std::vector<std::string> chunks(const std::string& text, const std::string& language) const;

private:
    const AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    const Supertonic3Synthesizer::NoiseSource noise_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace vokaline

#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coreml {
class MLMultiArray;
}

// What the offline recognizers that read stacked acoustic features (Paraformer,
// SenseVoice) share: their model folder, download and loading rules, the
// preprocessor that turns scaled samples into 560-value feature frames, and
// reads of model outputs that check their size first. `family` names the
// recognizer in messages ("Paraformer", "SenseVoice").
namespace vokaline::stackedFeatures {

inline constexpr int64_t featureDim = 560;
inline constexpr float waveformScale = 32768.0f;
// The shortest audio the preprocessors make a feature frame of: one 25-ms
// analysis window at 16 kHz. Shorter audio has no frames and gives the empty
// text without any model run.
inline constexpr size_t shortestAudioSamples = 400;

// The first bucket that holds `frames`, else the last one.
int64_t pickBucket(std::span<const int64_t> buckets, int64_t frames);

// The repository's folder below the models root; fetched unless `force` is off
// and `present` says it is complete. Logs "<family> models already present at: …",
// "Downloading <family> models from the model hub..." and "Successfully
// downloaded <family> models"; download errors pass through.
std::filesystem::path download(Repo repo, const std::string& family, const std::optional<std::string>& variant,
                               bool force, const std::function<bool(const std::filesystem::path&)>& present,
                               const DownloadProgressHandler& progressHandler, const AppLogger& logger);

// Whether every name exists in the folder (contents are not read).
bool filesExist(const std::filesystem::path& folder, const std::vector<std::string>& names);

// "<name>.mlmodelc", else "<name>.mlpackage" compiled for this load; else
// ASRError::processingFailed("<family> model not found: <name>").
std::shared_ptr<coreml::MLModel> loadModel(const std::filesystem::path& folder, const std::string& name,
                                           const coreml::MLModelConfiguration& configuration,
                                           const std::string& family);

// "vocab.json" in either form; a read error passes, anything else unreadable is
// ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)").
Vocabulary loadVocabulary(const std::filesystem::path& folder);

// The multi-array output `name`, else ASRError::processingFailed(missingMessage).
std::shared_ptr<coreml::MLMultiArray> output(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                             const std::string& missingMessage);

// The array's first `count` values in row-major order, as floats; ASRError::
// processingFailed(tooSmallMessage) when it holds fewer.
std::vector<float> firstValues(const coreml::MLMultiArray& array, int64_t count, const std::string& tooSmallMessage);

// The array itself, or for Int32 elements a Float32 copy (the greedy readers read floats).
std::shared_ptr<coreml::MLMultiArray> floatLogits(std::shared_ptr<coreml::MLMultiArray> logits);

// An Int32 [1] array.
std::shared_ptr<coreml::MLMultiArray> scalar(int32_t value);

// Runs the preprocessor on the samples times 32768 ("waveform" [1, N]) and
// returns "features", which has at least two dimensions.
std::shared_ptr<coreml::MLMultiArray> runPreprocessor(const coreml::MLModel& preprocessor, std::span<const float> audio,
                                                      const std::string& family);

// "speech" [1, bucket, 560]: the first `frames` feature frames, zeros after.
std::shared_ptr<coreml::MLMultiArray> stackedSpeech(const coreml::MLMultiArray& features, int64_t frames,
                                                    int64_t bucket, const std::string& family);

}  // namespace vokaline::stackedFeatures

/*
 * Shared helpers for the stacked-feature recognizers. They locate and fetch a model repository
 * folder, load compiled or packaged models and the vocabulary, and handle the arrays on the
 * inference path. A transcription calls runPreprocessor on scaled samples, stackedSpeech to copy
 * the feature frames into a fixed bucket and scalar for the integer inputs. It then calls output
 * and floatLogits on the encoder's result. Reads of outputs fail with ASRError::processingFailed,
 * carrying the caller's message, instead of reading out of bounds.
 */
#include "Vokaline/ASR/Shared/StackedFeatureModels.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/CompiledModelLoading.h"
#include "Vokaline/Shared/PathExists.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace vokaline::stackedFeatures {

// Buckets are scanned in order, so they must be ascending for the first fit to be the smallest.
// The list must not be empty, since back() is read when none fits.
int64_t pickBucket(std::span<const int64_t> buckets, int64_t frames) {
    for (const int64_t bucket : buckets)
        if (bucket >= frames) return bucket;
    return buckets.back();
}

fs::path download(Repo repo, const std::string& family, const std::optional<std::string>& variant, bool force,
                  const std::function<bool(const fs::path&)>& present, const DownloadProgressHandler& progressHandler,
                  const AppLogger& logger) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(repo);
    // A forced fetch first deletes the folder, ignoring removal errors, and never consults
    // present.
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (present(folder)) {
        logger.info(family + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + family + " models from the model hub...");
    // Downloads into the root; the returned folder is the repository's folder below it.
    DownloadUtils::downloadRepo(repo, root, variant, {}, progressHandler);
    logger.info("Successfully downloaded " + family + " models");
    return folder;
}

bool filesExist(const fs::path& folder, const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return pathExists(folder / name); });
}

std::shared_ptr<coreml::MLModel> loadModel(const fs::path& folder, const std::string& name,
                                           const coreml::MLModelConfiguration& configuration,
                                           const std::string& family) {
    // A compiled bundle wins when both forms exist, which avoids a compile on load.
    if (const fs::path compiled = folder / (name + ".mlmodelc"); pathExists(compiled))
        return coreml::MLModel::load(compiled, configuration);
    if (const fs::path package = folder / (name + ".mlpackage"); pathExists(package))
        return loadCompiledModel(package, configuration);
    throw ASRError::processingFailed(family + " model not found: " + name);
}

Vocabulary loadVocabulary(const fs::path& folder) {
    // Read outside the try, so a missing or unreadable file keeps its own error rather than
    // getting the parse message.
    const std::string contents = platform::readFileContents(folder / "vocab.json");
    std::optional<Vocabulary> vocabulary;
    try {
        vocabulary = vocabularyFromJSON(platform::parseJson(contents));
    } catch (const std::exception&) {
        // A syntax error is an unreadable vocabulary like any other shape.
    }
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

std::shared_ptr<MLMultiArray> output(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                     const std::string& missingMessage) {
    const auto value = outputs.featureValue(name);
    // A missing output and an output that is not a multi-array give the same error.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missingMessage);
    return value->multiArrayValue();
}

std::vector<float> firstValues(const MLMultiArray& array, int64_t count, const std::string& tooSmallMessage) {
    if (count < 0 || array.count() < count) throw ASRError::processingFailed(tooSmallMessage);
    std::vector<float> values;
    // Fast path: contiguous Float32 memory is copied directly, only the first count values.
    if (array.dataType() == MLMultiArrayDataType::Float32 && array.isContiguous()) {
        const auto* data = static_cast<const float*>(array.dataPointer());
        values.assign(data, data + count);
        return values;
    }
    // Otherwise every element is converted in logical order into a full-size buffer, which is then
    // cut to count.
    values.resize(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, values.data());
    values.resize(static_cast<size_t>(count));
    return values;
}

std::shared_ptr<MLMultiArray> floatLogits(std::shared_ptr<MLMultiArray> logits) {
    // Only Int32 is converted; any other element type is returned unchanged, as the same object.
    if (logits->dataType() != MLMultiArrayDataType::Int32) return logits;
    auto converted = std::make_shared<MLMultiArray>(logits->shape(), MLMultiArrayDataType::Float32);
    coreml::copyLogicalElements(*logits, static_cast<float*>(converted->dataPointer()));
    return converted;
}

std::shared_ptr<MLMultiArray> scalar(int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    static_cast<int32_t*>(array->dataPointer())[0] = value;
    return array;
}

std::shared_ptr<MLMultiArray> runPreprocessor(const coreml::MLModel& preprocessor, std::span<const float> audio,
                                              const std::string& family) {
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(audio.size())},
                                                   MLMultiArrayDataType::Float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    // Samples in [-1, 1] are scaled into the 16-bit range; for example, 0.5 becomes 16384.
    for (size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * waveformScale;
    const coreml::MLDictionaryFeatureProvider input({{"waveform", coreml::MLFeatureValue(waveform)}});
    const std::string missing = family + " preprocessor produced no `features`";
    auto features = output(*preprocessor.prediction(input), "features", missing);
    // Callers read dimension 1 as the frame count, so output with fewer than two dimensions is
    // rejected here.
    if (features->shape().size() < 2)
        throw ASRError::processingFailed(family + " preprocessor output `features` is too small");
    return features;
}

std::shared_ptr<MLMultiArray> stackedSpeech(const MLMultiArray& features, int64_t frames, int64_t bucket,
                                            const std::string& family) {
    // With 300 frames this reads 168000 values (300 × 560).
    const std::vector<float> values =
        firstValues(features, frames * featureDim, family + " preprocessor output `features` is too small");
    auto speech =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, featureDim}, MLMultiArrayDataType::Float32);
    // Copies frames × 560 floats into a bucket × 560 buffer, so bucket must be at least frames.
    // The positions after the copied frames are not written here.
    std::memcpy(speech->dataPointer(), values.data(), values.size() * sizeof(float));
    return speech;
}

}  // namespace vokaline::stackedFeatures

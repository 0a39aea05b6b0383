/*
 * Runs the engine's lifecycle and its chunked synthesis. initialize builds and loads a model
 * store, reads the character table, and publishes store and synthesizer together under the mutex.
 * synthesize copies the synthesizer pointer under the lock and then runs without it, so cleanup
 * can reset the manager while a synthesis still holds its own synthesizer. chunks decides what
 * each inference call receives, and synthesize joins the results with silence.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Manager.h"

#include "Platform/Files/FileContents.h"
#include "Platform/FixedText.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <cmath>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

namespace {

// This is the upper bound in seconds for the gap between chunks; at 44100 Hz, 600 s is 26,460,000
// samples.
constexpr float maximumSilence = 600.0f;

// Each of the four listed compute units is named by describe; any other enum value falls through
// to "unknown".
std::string readyName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
        case MLComputeUnits::cpuAndGPU:
        case MLComputeUnits::all:
        case MLComputeUnits::cpuAndNeuralEngine: return coreml::describe(units);
    }
    return "unknown";
}

// "unicode_indexer.json": a JSON array of integers, element i the id of scalar i.
std::vector<std::int64_t> readIndexer(const fs::path& file) {
    // The parsed array is placed under an empty key so the object-based JsonReader can apply its
    // integers rule. Any read, parse or type error is rethrown as unicodeIndexerLoadFailed
    // carrying its message.
    try {
        nlohmann::json document;
        document[""] = platform::parseJson(platform::readFileContents(file, TtsFileLimits::maximumReadSize));
        return platform::JsonReader(document).integers("");
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3Synthesizer::NoiseSource noise)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      noise_(std::move(noise)) {}

std::shared_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    auto manager = std::make_shared<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize();
    return manager;
}

void Supertonic3Manager::initialize() {
    {
        std::lock_guard lock(mutex_);
        // Returns early when already initialised. The lock is not held during the loading below,
        // so isAvailable and synthesize are not blocked by it.
        if (synthesizer_) return;
    }
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded();
    // The store must finish loading before its indexer path is read. Any throw here leaves store_
    // and synthesizer_ unset, because they are assigned only at the end.
    Supertonic3UnicodeProcessor processor(readIndexer(store->unicodeIndexerURL()));
    auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(store, std::move(processor), noise_);
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + readyName(computeUnits_) + ")");
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::vector<std::string> Supertonic3Manager::chunks(const std::string& text, const std::string& language) const {
    // The limit is 128 scalars, the fixed width of each text-id row.
    constexpr auto limit = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    std::vector<std::string> pieces;
    // Pieces whose cleaned form is empty are dropped, so they never reach inference.
    const auto keep = [&](std::string piece) {
        if (!Supertonic3UnicodeProcessor::clean(piece).empty()) pieces.push_back(std::move(piece));
    };
    for (std::string& chunk : Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language))) {
        if (Supertonic3UnicodeProcessor::preprocessedScalarCount(chunk, language) <= limit) {
            keep(std::move(chunk));
            continue;
        }
        // Decomposition made the chunk too long for the models: greedy word groups that fit.
        std::string group;
        // Words are grouped greedily. If "a b" fits and "a b c" exceeds 128, then "a b" is kept
        // and "c" starts the next group. A single word over the limit is still kept on its own;
        // only a warning is logged.
        for (const std::string& word : platform::splitAtWhitespace(chunk)) {
            const std::string candidate = group.empty() ? word : group + " " + word;
            if (Supertonic3UnicodeProcessor::preprocessedScalarCount(candidate, language) <= limit) {
                group = candidate;
                continue;
            }
            if (!group.empty()) keep(std::move(group));
            group = word;
            const std::size_t wordLength = Supertonic3UnicodeProcessor::preprocessedScalarCount(word, language);
            if (wordLength > limit)
                logger_.warning("Supertonic-3 word of " + std::to_string(wordLength) +
                                " scalars after preprocessing exceeds the 128-scalar model input; its end will be cut");
        }
        if (!group.empty()) keep(std::move(group));
    }
    return pieces;
}

Supertonic3Manager::Synthesis Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed, float silenceDuration) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    // NaN, infinities and values above 600 are rejected. A negative value passes and yields an
    // empty silence through the max below.
    if (!std::isfinite(silenceDuration) || silenceDuration > maximumSilence)
        throw Supertonic3Error::inferenceFailed(
            "silence", "silence duration " + platform::fixedText(silenceDuration, 2) + " out of range");
    const std::vector<std::string> pieces = chunks(text, language);
    if (pieces.empty()) throw Supertonic3Error::emptyText();

    const std::int64_t sampleRate = synthesizer->store()->config().ae.sampleRate;
    // For example, 0.3 s at 44100 Hz gives 13230 samples; the product is truncated toward zero.
    const auto silenceSamples = static_cast<std::int64_t>(silenceDuration * static_cast<float>(sampleRate));
    const std::vector<float> silence(static_cast<std::size_t>(std::max<std::int64_t>(silenceSamples, 0)), 0.0f);

    // The first chunk's samples are moved in rather than copied. Silence goes only between chunks,
    // so n chunks get n−1 gaps, and duration adds silenceDuration n−1 times.
    auto first = synthesizer->infer(pieces.front(), language, style, totalSteps, speed);
    Synthesis joined{std::move(first.samples), first.duration};
    for (std::size_t index = 1; index < pieces.size(); ++index) {
        const auto next = synthesizer->infer(pieces[index], language, style, totalSteps, speed);
        joined.samples.insert(joined.samples.end(), silence.begin(), silence.end());
        joined.samples.insert(joined.samples.end(), next.samples.begin(), next.samples.end());
        joined.duration += next.duration + silenceDuration;
    }
    return joined;
}

// Unloads the store under the lock. A synthesis already running keeps its own synthesizer pointer,
// and its next model fetch from the unloaded store fails with notInitialized.
void Supertonic3Manager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
}

}  // namespace vokaline

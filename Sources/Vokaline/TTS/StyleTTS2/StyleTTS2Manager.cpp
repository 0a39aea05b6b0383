/*
 * Owns the StyleTTS2 engine's components and runs synthesis with them. initialize loads the model
 * store, makes sure the G2P and lexicon assets exist, loads the lexicon, and publishes the
 * phonemizer, mel extractor and synthesizer under the mutex. The synthesis entry points get
 * components through accessors that throw notInitialized when a component is unset. They turn text
 * or IPA into token ids, compute a reference mel from a recording, and run the synthesizer.
 * cleanup clears every component and unloads the store, so initialize must run again before the
 * next synthesis.
 */
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Manager.h"

#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/TTS/G2P/G2PModel.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <set>
#include <string>

namespace vokaline {

namespace fs = std::filesystem;
namespace constants = StyleTTS2Constants;

namespace {

// Used only for the ready log line. "unknown" covers a value outside the four listed cases.
std::string styleTTS2UnitsName(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case coreml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case coreml::MLComputeUnits::all: return "all";
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

// Returns a shared_ptr copy, so the caller keeps the component alive even if cleanup resets the
// manager's pointer afterwards.
template <class Component>
std::shared_ptr<const Component> requiredComponent(const std::shared_ptr<const Component>& component) {
    if (!component) throw StyleTTS2Error::notInitialized();
    return component;
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, coreml::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::shared_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      coreml::MLComputeUnits computeUnits) {
    // Any error from initialize propagates, so no half-ready manager is returned.
    auto manager = std::make_shared<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
    // Once the synthesizer is set, later calls return at once.
    if (isAvailable()) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    // The store loads outside the lock, so a slow load does not block accessors. It is published
    // before the later steps, so cleanup can still unload it if one of them throws.
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded();
    {
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    // The shared G2P model reads only the default cache root, so its files go there.
    StyleTTS2ResourceDownloader::ensureG2PAssets();
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    G2PModel::shared().ensureModelsAvailable();

    const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
    const std::set<std::string> allowed(symbols.begin(), symbols.end());
    LexiconAssetCache lexicon;
    LexiconAssetCache::Lexicons tables;
    // Any lexicon failure leaves both tables null. The phonemizer then holds empty tables and
    // resolves words by G2P alone.
    try {
        lexicon.ensureLoaded(lexiconFolder, allowed);
        tables = lexicon.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(tables.wordToPhonemes->size()) +
                     " lower entries, " + std::to_string(tables.caseSensitiveWordToPhonemes->size()) +
                     " case-sensitive entries");
    } catch (...) {
        logger_.warning("Lexicon cache load failed (" + describe(std::current_exception()) +
                        "); falling back to G2P-only path");
        tables = {};
    }
    auto phonemizer =
        std::make_shared<const StyleTTS2Phonemizer>(tables.wordToPhonemes, tables.caseSensitiveWordToPhonemes);
    auto extractor = std::make_shared<const StyleTTS2MelExtractor>(
        constants::melNFFT, constants::melWinLength, constants::melHopLength, constants::melNMels,
        constants::melFilterSampleRate, constants::melLogMean, constants::melLogStd, constants::melLogEpsilon);
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(extractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + styleTTS2UnitsName(computeUnits_) + ")");
}

std::shared_ptr<const StyleTTS2Phonemizer> StyleTTS2Manager::phonemizer() const {
    std::lock_guard lock(mutex_);
    return requiredComponent(phonemizer_);
}

std::shared_ptr<const StyleTTS2MelExtractor> StyleTTS2Manager::melExtractor() const {
    std::lock_guard lock(mutex_);
    return requiredComponent(melExtractor_);
}

std::shared_ptr<const StyleTTS2Synthesizer> StyleTTS2Manager::synthesizer() const {
    std::lock_guard lock(mutex_);
    return requiredComponent(synthesizer_);
}

// Resamples the recording to 24 kHz. Decode or resample errors become unsupportedReferenceAudio
// with the original description, while extractor errors propagate unchanged.
StyleTTS2MelExtractor::Result StyleTTS2Manager::loadReference(const StyleTTS2MelExtractor& extractor,
                                                              const fs::path& recording) const {
    std::vector<float> audio;
    try {
        audio = AudioConverter(static_cast<double>(constants::sampleRate), false).resampleAudioFile(recording);
    } catch (...) {
        throw StyleTTS2Error::unsupportedReferenceAudio(describe(std::current_exception()));
    }
    return extractor.compute(audio);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::usableReference(const StyleTTS2MelExtractor& extractor,
                                                                const fs::path& recording) const {
    StyleTTS2MelExtractor::Result reference = loadReference(extractor, recording);
    // A zero-frame reference is rejected here; referenceMel returns one unchecked.
    if (reference.frames == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + recording.filename().string() +
                                                        " yielded 0 mel frames");
    return reference;
}

std::vector<float> StyleTTS2Manager::synthesizeWithReference(std::span<const std::int32_t> tokenIds,
                                                             const fs::path& referenceAudio, std::uint64_t noiseSeed,
                                                             float alpha, float beta) {
    // Components are fetched first, so an uninitialized manager throws notInitialized before any
    // file is read.
    const auto extractor = melExtractor();
    const auto synthesis = synthesizer();
    const StyleTTS2MelExtractor::Result reference = usableReference(*extractor, referenceAudio);
    return synthesis->synthesize(tokenIds, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeText(std::string_view text, const fs::path& referenceAudio,
                                                    std::uint64_t noiseSeed, float alpha, float beta) {
    const std::string ipa = phonemizer()->phonemize(text);
    // Chunks are cut at the default boundary punctuation with a limit of 255 (256 - 1). With the
    // leading pad, a chunk fills at most the largest bucket.
    const std::vector<std::string> chunks =
        PhonemeChunker::chunk(ipa, constants::maxPhonemeChunkChars, PhonemeChunker::defaultBoundaryPunctuation());
    if (chunks.size() < 2) {
        // One piece: that trimmed piece; none: the whole (empty) string.
        const std::vector<std::int32_t> tokens =
            StyleTTS2TextCleaner::encode(chunks.empty() ? ipa : chunks.front(), true);
        return synthesizeWithReference(tokens, referenceAudio, noiseSeed, alpha, beta);
    }
    // The reference mel is computed once and reused for every chunk, and each chunk uses the same
    // noiseSeed.
    const StyleTTS2MelExtractor::Result reference = usableReference(*melExtractor(), referenceAudio);
    std::vector<float> samples;
    for (const std::string& chunk : chunks) {
        const std::vector<std::int32_t> tokens = StyleTTS2TextCleaner::encode(chunk, true);
        const std::vector<float> piece =
            synthesizer()->synthesize(tokens, reference.mel, reference.frames, alpha, beta, noiseSeed);
        // Chunk waveforms are joined end to end, with no gap or crossfade.
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    return samples;
}

// Skips the phonemizer and chunking, so long IPA goes to the synthesizer in one piece.
std::vector<float> StyleTTS2Manager::synthesizeIPA(std::string_view ipa, const fs::path& referenceAudio,
                                                   std::uint64_t noiseSeed, float alpha, float beta) {
    const std::vector<std::int32_t> tokens = StyleTTS2TextCleaner::encode(ipa, true);
    return synthesizeWithReference(tokens, referenceAudio, noiseSeed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      const fs::path& referenceAudio, std::uint64_t noiseSeed,
                                                      float alpha, float beta) {
    return synthesizeWithReference(tokenIds, referenceAudio, noiseSeed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      std::span<const float> referenceMel, int referenceMelFrames,
                                                      std::uint64_t noiseSeed, float alpha, float beta) {
    // The caller's mel is passed straight through; there is no zero-frame check on this path.
    return synthesizer()->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& recording) {
    return loadReference(*melExtractor(), recording);
}

// Detaches every component under the lock, then unloads the store outside it. Components already
// handed out stay alive through their shared_ptr copies.
void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace vokaline

/*
 * Adapts the speech package's Parakeet TDT v3 models to the engine's SpeechRecognizer and
 * SpeechRecognizerSource interfaces. ParakeetV3Source downloads and loads the v3 models with the
 * int8 encoder. A runtime refusal of a model folder in a foreign format becomes
 * SpeechEngineError::modelFormatUnsupported. The loaded models go into an AsrManager with the
 * default configuration. ParakeetRecognizer gives each transcription a fresh decoder state and
 * sends package and runtime errors through rethrowLoadFailure. The base-class defaults use the
 * package's default cache folder for the v3 repo, check it against the v3 manifest and offer only
 * an estimated download size.
 */
#include "LorvaneCore/Speech/SpeechRecognizer.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelFolderPresence.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "LorvaneCore/Shared/SpeechModelProfile.h"
#include "LorvaneCore/Speech/ForeignModelFormat.h"
#include "LorvaneCore/Speech/SpeechEngineError.h"
#include "LorvaneCore/Speech/SpeechModelRefusal.h"
#include "Platform/CoreML/MLModelError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

namespace lorvane {

namespace {

// Layer count given to each new TdtDecoderState.
constexpr int decoderLayers = 2;

// Runs a transcription; a model whose predictions give other widths than its
// load found is refused as the load refuses one that declares them, and one
// whose graph fails in the runtime as the load refuses one it cannot read.
template <typename Transcription>
vokaline::ASRResult refusingUnfitModels(Transcription transcription) {
    // Only the two refusal types are caught. rethrowLoadFailure is [[noreturn]], so neither catch
    // branch ends without a value.
    try {
        return transcription();
    } catch (const vokaline::AsrModelsError&) {
        rethrowLoadFailure(std::current_exception());
    } catch (const coreml::MLModelError&) {
        rethrowLoadFailure(std::current_exception());
    }
}

class ParakeetRecognizer : public SpeechRecognizer {
public:
    explicit ParakeetRecognizer(std::shared_ptr<vokaline::AsrManager> manager) : manager_(std::move(manager)) {}

    std::shared_ptr<vokaline::ProgressStream> progressStream() override {
        return manager_->transcriptionProgressStream();
    }
    vokaline::ASRResult transcribe(const std::filesystem::path& file, std::optional<vokaline::Language> language,
                                   std::stop_token stop) override {
        return refusingUnfitModels([&] {
            // A new state on each call, so no decoder state carries over from one transcription to
            // the next.
            vokaline::TdtDecoderState state(decoderLayers);
            return manager_->transcribe(file, state, language, std::move(stop));
        });
    }
    vokaline::ASRResult transcribe(std::span<const float> samples, std::optional<vokaline::Language> language,
                                   std::stop_token stop) override {
        return refusingUnfitModels([&] {
            vokaline::TdtDecoderState state(decoderLayers);
            return manager_->transcribe(samples, state, language, std::move(stop));
        });
    }

private:
    std::shared_ptr<vokaline::AsrManager> manager_;
};

// Runs a step that loads the package's models (downloading loads them too).
// A model folder that is not in this runtime's own format, as the hub's
// models compiled for another platform are not, becomes the engine's own
// refusal in the interface language; the cause goes to the log.
template <typename Step>
auto refusingForeignFormats(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const coreml::MLModelError& error) {
        // Other runtime errors pass through unchanged.
        if (!isForeignModelFormat(error)) throw;
        log(std::string("ASR: ") + error.what());
        throw SpeechEngineError(SpeechEngineError::Kind::modelFormatUnsupported);
    }
}

class ParakeetV3Source : public SpeechRecognizerSource {
public:
    std::filesystem::path download(bool force, const vokaline::DownloadProgressHandler& progress) override {
        return refusingForeignFormats([&] {
            // Uses the same version and precision as load below, so the folder fetched is the one
            // that gets loaded.
            return vokaline::AsrModels::download(std::nullopt, force, vokaline::AsrModelVersion::v3,
                                                 vokaline::ParakeetEncoderPrecision::int8, progress);
        });
    }
    std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder,
                                           const vokaline::DownloadProgressHandler& progress) override {
        vokaline::AsrModels models = refusingForeignFormats([&] {
            return vokaline::AsrModels::load(folder, std::nullopt, vokaline::AsrModelVersion::v3,
                                             vokaline::ParakeetEncoderPrecision::int8, std::nullopt, progress);
        });
        // The manager is built on the default configuration and wrapped, so transcriptions get the
        // refusal translation above.
        return makeParakeetRecognizer(
            vokaline::AsrManager::create(vokaline::ASRConfig::defaultConfig(), std::move(models)));
    }
};

}  // namespace

std::filesystem::path SpeechRecognizerSource::cacheFolder() {
    return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(vokaline::Repo::parakeetV3);
}

bool SpeechRecognizerSource::holdsModel() {
    // Only presence is checked, against the v3 manifest; verify runs ModelIntegrity's check on the
    // folder.
    return holdsEveryManifestFile(cacheFolder(), ModelIntegrity::parakeetV3Manifest());
}

void SpeechRecognizerSource::verify(const std::filesystem::path& folder, const VerificationProgress& progress) {
    ModelIntegrity::verifyParakeetV3Model(folder, progress);
}

// The default source never asks the hub, so callers only have estimatedDownloadBytes.
std::optional<std::int64_t> SpeechRecognizerSource::listedDownloadBytes() { return std::nullopt; }

std::int64_t SpeechRecognizerSource::estimatedDownloadBytes() {
    // Estimate for the multilingual v3 profile.
    return lorvane::estimatedDownloadBytes(SpeechModelProfile::multilingualV3);
}

std::shared_ptr<SpeechRecognizerSource> parakeetV3RecognizerSource() { return std::make_shared<ParakeetV3Source>(); }

std::shared_ptr<SpeechRecognizer> makeParakeetRecognizer(std::shared_ptr<vokaline::AsrManager> manager) {
    return std::make_shared<ParakeetRecognizer>(std::move(manager));
}

}  // namespace lorvane

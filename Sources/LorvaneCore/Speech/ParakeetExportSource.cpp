/*
 * Builds the speech recognizer source for the public ONNX export. The files come through a
 * ListedRepository that owns the cache folder and the hub's listing: download fills the folder,
 * verify checks it against the listing, and load reads it into export models and wraps them in an
 * AsrManager. Download, verify and the listed size share one mutex so they do not interleave on
 * the folder. The precision fixed at construction picks both the file list and the size estimate.
 */
#include "LorvaneCore/Speech/ParakeetExportSource.h"

#include "LorvaneCore/ModelIntegrity/ListedFolderCheck.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/ModelIntegrity/PreparedWeightsKeeping.h"
#include "LorvaneCore/Speech/SpeechModelRefusal.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <algorithm>
#include <mutex>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

using ExportModels = vokaline::ParakeetExportModels;

// What the estimate says before the hub is asked: the int8 encoder (about 652
// MB) or the float one with its weights (about 2.4 GB), the decoder and joint
// (about 72 MB) and the small text files.
constexpr std::int64_t int8EstimateBytes = 725'000'000;
constexpr std::int64_t float32EstimateBytes = 2'470'000'000;

// Any precision other than float32 maps to int8.
ExportModels::EncoderPrecision exportPrecision(SpeechEncoderPrecision precision) {
    return precision == SpeechEncoderPrecision::float32 ? ExportModels::EncoderPrecision::float32
                                                        : ExportModels::EncoderPrecision::int8;
}

// The listed repository's byte progress fills the whole bar: the export has
// nothing to compile after it.
vokaline::DownloadProgressHandler wholeScale(const vokaline::DownloadProgressHandler& progress) {
    // With no handler, an empty handler is passed on, so the repository reports nothing.
    if (!progress) return {};
    return [progress](const vokaline::DownloadProgress& report) {
        vokaline::DownloadProgress scaled = report;
        // Only the downloading phase is rescaled, doubled and capped at 1.0: a reported 0.3 shows
        // as 0.6, and anything from 0.5 up shows as 1.0. Other phases pass through unchanged.
        if (report.phase.kind == vokaline::DownloadPhase::Kind::downloading)
            scaled.fractionCompleted = std::min(report.fractionCompleted * 2, 1.0);
        progress(scaled);
    };
}

class ParakeetExportSource : public SpeechRecognizerSource {
public:
    // The repository gets this precision's file list, so int8 and float32 sources list different
    // files in the same cache folder.
    ParakeetExportSource(SpeechEncoderPrecision precision, FreeDiskSpaceSource freeSpace)
        : precision_(precision),
          freeSpace_(std::move(freeSpace)),
          repository_(std::string(parakeetExportRepository), parakeetExportFiles(precision),
                      parakeetExportCacheDirectory()) {}

    fs::path cacheFolder() override { return repository_.folder(); }
    // True only when every listed file is present; it takes no lock.
    bool holdsModel() override { return repository_.holdsEveryFile(); }

    fs::path download(bool force, const vokaline::DownloadProgressHandler& progress) override {
        std::lock_guard lock(mutex_);
        // A refusal of a listed file during the fetch is reported as the recognizer's, through
        // ListedModel::recognizer.
        refusingListedFiles(ListedModel::recognizer, [&] { repository_.download(force, wholeScale(progress)); });
        return repository_.folder();
    }

    // The path argument is ignored: the check always runs on the repository's own folder against
    // its listing, with a Russian label for the progress.
    void verify(const fs::path&, const VerificationProgress& progress) override {
        std::lock_guard lock(mutex_);
        verifyListedFolder(ListedModel::recognizer, repository_, "ASR: файлы модели", progress);
    }

    std::optional<std::int64_t> listedDownloadBytes() override {
        std::lock_guard lock(mutex_);
        // A listing already kept beside the files answers without asking the hub; otherwise the
        // listing is fetched, and its refusals pass on as the recognizer's.
        if (auto kept = repository_.keptListing()) return kept->totalBytes();
        return refusingListedFiles(ListedModel::recognizer, [&] { return repository_.fetchListing(); }).totalBytes();
    }

    // Read without the lock because precision_ never changes after construction.
    std::int64_t estimatedDownloadBytes() override {
        return precision_ == SpeechEncoderPrecision::float32 ? float32EstimateBytes : int8EstimateBytes;
    }

    std::shared_ptr<SpeechRecognizer> load(const fs::path& folder,
                                           const vokaline::DownloadProgressHandler& progress) override {
        ExportModels::Options options;
        options.encoderPrecision = exportPrecision(precision_);
        // The keeping policy goes into the load configuration before the load, so the graphs'
        // prepared copies can stay beside the files while the free space from freeSpace_ allows.
        PreparedWeightsKeeping keeping("ASR", freeSpace_);
        keeping.applyTo(options.configuration);
        std::optional<ExportModels> models;
        try {
            models.emplace(ExportModels::load(folder, options));
        } catch (...) {
            // A load failure of any type is handed to rethrowLoadFailure, which rethrows it in its
            // own form. That path is the only one where models stays empty.
            rethrowLoadFailure(std::current_exception());
        }
        keeping.logCopiesNotKept();
        // The export has no compile step, so the bar is set full under the compiling phase once
        // the models have loaded.
        if (progress) progress({1.0, vokaline::DownloadPhase::compiling("")});
        return makeParakeetRecognizer(
            vokaline::AsrManager::create(vokaline::ASRConfig::defaultConfig(), std::move(*models)));
    }

private:
    SpeechEncoderPrecision precision_;
    FreeDiskSpaceSource freeSpace_;
    // Serializes download, verify and listedDownloadBytes on this source; load does not take it.
    std::mutex mutex_;
    vokaline::ListedRepository repository_;
};

}  // namespace

std::vector<std::string> parakeetExportFiles(SpeechEncoderPrecision precision) {
    return ExportModels::requiredFileNames(exportPrecision(precision));
}

// Both precisions use this one folder.
fs::path parakeetExportCacheDirectory() {
    return vokaline::MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-tdt-0.6b-v3-onnx";
}

std::shared_ptr<SpeechRecognizerSource> parakeetExportRecognizerSource(SpeechEncoderPrecision precision,
                                                                       FreeDiskSpaceSource freeSpace) {
    return std::make_shared<ParakeetExportSource>(precision, std::move(freeSpace));
}

}  // namespace lorvane

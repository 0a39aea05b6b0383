#pragma once

#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/Language.h"
#include "Vokaline/Shared/ProgressStream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace vokaline {
class AsrManager;
}

namespace lorvane {

// A loaded recognizer as the engine uses it. Each call makes its own decoder state.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // The open progress session's stream of fractions, or a new one's.
    virtual std::shared_ptr<vokaline::ProgressStream> progressStream() = 0;
    virtual vokaline::ASRResult transcribe(const std::filesystem::path& file,
                                           std::optional<vokaline::Language> language, std::stop_token stop) = 0;
    virtual vokaline::ASRResult transcribe(std::span<const float> samples, std::optional<vokaline::Language> language,
                                           std::stop_token stop) = 0;
};

// What the engine needs of the speech package to get a recognizer: the
// multilingual model fetched into its cache folder, checked, and loaded from
// there. The defaults describe the compiled-bundle model of the package's
// default cache.
class SpeechRecognizerSource {
public:
    using VerificationProgress = std::function<void(int verified, int total)>;

    virtual ~SpeechRecognizerSource() = default;
    // The folder the model is kept in.
    virtual std::filesystem::path cacheFolder();
    // Whether that folder holds every file a load needs, so that a run treats
    // it as the cached model rather than a first download (nothing is read).
    virtual bool holdsModel();
    // Checks the folder before a load; a failure throws.
    virtual void verify(const std::filesystem::path& folder, const VerificationProgress& progress);
    // The bytes a download of the model takes as the hub lists them (the
    // source may ask the hub); none when the source only has an estimate.
    virtual std::optional<std::int64_t> listedDownloadBytes();
    // What a download is expected to take before the hub is asked.
    virtual std::int64_t estimatedDownloadBytes();
    // Makes sure the model is complete in the cache (with `force`, fetched
    // again from scratch) and returns its folder.
    virtual std::filesystem::path download(bool force, const vokaline::DownloadProgressHandler& progress) = 0;
    virtual std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder,
                                                   const vokaline::DownloadProgressHandler& progress) = 0;
};

// The Parakeet TDT v3 recognizer with its int8 encoder, in the package's default cache.
std::shared_ptr<SpeechRecognizerSource> parakeetV3RecognizerSource();

// A recognizer over a loaded manager.
std::shared_ptr<SpeechRecognizer> makeParakeetRecognizer(std::shared_ptr<vokaline::AsrManager> manager);

}  // namespace lorvane

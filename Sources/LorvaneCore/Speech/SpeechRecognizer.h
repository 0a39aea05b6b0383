#pragma once

#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/DownloadTypes.h"
#include "Vokaline/Shared/Language.h"
#include "Vokaline/Shared/ProgressStream.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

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
// multilingual model fetched into its cache folder, and loaded from there.
class SpeechRecognizerSource {
public:
    virtual ~SpeechRecognizerSource() = default;
    // Makes sure the model is complete in the cache (with `force`, fetched
    // again from scratch) and returns its folder.
    virtual std::filesystem::path download(bool force, const vokaline::DownloadProgressHandler& progress) = 0;
    virtual std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder,
                                                   const vokaline::DownloadProgressHandler& progress) = 0;
};

// The Parakeet TDT v3 recognizer with its int8 encoder, in the package's default cache.
std::shared_ptr<SpeechRecognizerSource> parakeetV3RecognizerSource();

}  // namespace lorvane

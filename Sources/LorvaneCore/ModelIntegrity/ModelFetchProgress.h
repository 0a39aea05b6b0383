#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// The models the program fetches from the hub, as their fetching is shown.
enum class FetchedModel { speechRecognizer, speakerModels };

// How far fetching a model has come: its bytes, then the check of its files
// against the hub's listing.
struct ModelFetchProgress {
    enum class Kind { downloading, verifying };

    FetchedModel model = FetchedModel::speechRecognizer;
    Kind kind = Kind::downloading;
    std::int64_t bytes = 0;       // downloading: fetched so far
    std::int64_t totalBytes = 0;  // downloading: the whole download; 0 while unknown
    int checked = 0;              // verifying: files checked so far
    int files = 0;                // verifying: files to check

    static ModelFetchProgress downloading(FetchedModel model, std::int64_t bytes, std::int64_t totalBytes);
    static ModelFetchProgress verifying(FetchedModel model, int checked, int files);

    // The share done (0…1): of the bytes, none while their total is unknown;
    // of the files, none while there are none.
    std::optional<double> fraction() const;

    friend bool operator==(const ModelFetchProgress&, const ModelFetchProgress&) = default;
};

// May be called from any thread.
using ModelFetchHandler = std::function<void(const ModelFetchProgress&)>;

// The line that shows it, in the interface language:
//   "Скачиваю модели говорящих: 12,5 МБ из 33 МБ" / "Downloading the speaker models: 12.5 MB of 33 MB"
//   ("…: размер пока неизвестен" / "…: size not known yet" while the total is unknown),
//   "Проверяю модели говорящих: 1 из 2 файлов" / "Verifying the speaker models: 1 of 2 files";
// the speech recognizer's model is "модель" / "the model".
std::string modelFetchText(const ModelFetchProgress& progress, InterfaceLanguage language);

}  // namespace lorvane

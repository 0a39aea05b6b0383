/*
 * Builds progress values for a model fetch and the line of text that shows them. Each factory
 * fills only the fields of its phase and leaves the rest at their defaults. fraction and
 * modelFetchText read the kind to decide which fields count.
 */
#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"

#include "LorvaneCore/Shared/Timecode.h"

#include <algorithm>

namespace lorvane {

namespace {

// The model as the object of "Скачиваю …" / "Downloading …".
std::string modelName(FetchedModel model, InterfaceLanguage language) {
    switch (model) {
        case FetchedModel::speechRecognizer: return localizedText("модель", "the model", language);
        case FetchedModel::speakerModels: return localizedText("модели говорящих", "the speaker models", language);
    }
    // Reached only for a value outside the enum, which leaves the line with no model name.
    return {};
}

std::string byteCount(std::int64_t bytes, InterfaceLanguage language) {
    // Negative counts are raised to 0 before the unsigned cast, so -1 is not shown as a huge byte
    // count.
    return formattedByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)), language);
}

}  // namespace

ModelFetchProgress ModelFetchProgress::downloading(FetchedModel model, std::int64_t bytes, std::int64_t totalBytes) {
    ModelFetchProgress progress;
    progress.model = model;
    progress.kind = Kind::downloading;
    progress.bytes = bytes;
    progress.totalBytes = totalBytes;
    return progress;
}

ModelFetchProgress ModelFetchProgress::verifying(FetchedModel model, int checked, int files) {
    ModelFetchProgress progress;
    progress.model = model;
    progress.kind = Kind::verifying;
    progress.checked = checked;
    progress.files = files;
    return progress;
}

std::optional<double> ModelFetchProgress::fraction() const {
    if (kind == Kind::downloading) {
        if (totalBytes <= 0) return std::nullopt;
        // Clamped, so a download that overruns its total, e.g. 150 of 100 bytes, reports 1.0
        // rather than 1.5.
        return std::clamp(static_cast<double>(bytes) / static_cast<double>(totalBytes), 0.0, 1.0);
    }
    // Any kind other than downloading is measured in files.
    if (files <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(checked) / files, 0.0, 1.0);
}

std::string modelFetchText(const ModelFetchProgress& progress, InterfaceLanguage language) {
    const std::string model = modelName(progress.model, language);
    if (progress.kind == ModelFetchProgress::Kind::verifying)
        return localizedText("Проверяю ", "Verifying ", language) + model + ": " + std::to_string(progress.checked) +
               localizedText(" из ", " of ", language) + std::to_string(progress.files) +
               localizedText(" файлов", " files", language);
    const std::string head = localizedText("Скачиваю ", "Downloading ", language) + model + ": ";
    if (progress.totalBytes <= 0) return head + localizedText("размер пока неизвестен", "size not known yet", language);
    // Bytes past the total are shown as the total, matching the clamped fraction.
    return head + byteCount(std::min(progress.bytes, progress.totalBytes), language) +
           localizedText(" из ", " of ", language) + byteCount(progress.totalBytes, language);
}

}  // namespace lorvane

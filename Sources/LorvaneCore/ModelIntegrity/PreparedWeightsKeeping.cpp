/*
 * Turns on the model runtime's kept prepared copies of weights, guarded by the download's
 * free-space rule. The constructor builds one shared room from the headroom, a free-space source
 * and a callback. applyTo hands that room to a model configuration, and the runtime then reports
 * each copy it declined to write through the callback, from any thread. When the load is done,
 * logCopiesNotKept gathers those reports into one sentence in the log.
 */
#include "LorvaneCore/ModelIntegrity/PreparedWeightsKeeping.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/ONNX/PreparedWeightsRoom.h"

#include <mutex>
#include <vector>

namespace lorvane {

// The copies the load was told it could not keep (on its loading threads).
struct PreparedWeightsKeeping::Reports {
    // The mutex guards notKept, because reports can arrive from the loading threads while
    // notKeptText reads the list.
    std::mutex mutex;
    std::vector<onnxgraph::PreparedWeightsNotKept> notKept;
};

// The reports live in their own shared block rather than in the object. The callback holds that
// block too, so reports stay valid for as long as the room is in use.
PreparedWeightsKeeping::PreparedWeightsKeeping(std::string model, FreeDiskSpaceSource freeSpace)
    : model_(std::move(model)), reports_(std::make_shared<Reports>()) {
    auto room = std::make_shared<onnxgraph::PreparedWeightsRoom>();
    room->headroomBytes = static_cast<uint64_t>(MODEL_DOWNLOAD_HEADROOM_BYTES);
    // When the caller gives no source, the figure is read the same way the download check reads
    // it.
    room->freeSpace = freeSpace ? std::move(freeSpace) : availableImportantDiskSpaceBytes;
    // The callback captures the shared reports, not this, so it stays valid if the runtime keeps
    // the room after the keeping object is destroyed.
    room->notKept = [reports = reports_](const onnxgraph::PreparedWeightsNotKept& report) {
        std::lock_guard lock(reports->mutex);
        reports->notKept.push_back(report);
    };
    room_ = std::move(room);
}

PreparedWeightsKeeping::~PreparedWeightsKeeping() = default;

// Every configuration this is applied to shares the same room, so all of their reports land in one
// list.
void PreparedWeightsKeeping::applyTo(coreml::MLModelConfiguration& configuration) const {
    configuration.keepsPreparedWeights = true;
    configuration.preparedWeightsRoom = room_;
}

// For two reports the list reads "a.bin (size), b.bin (size)". Only each file's name appears, so
// two graphs that both have a weight.bin both show "weight.bin".
std::optional<std::string> PreparedWeightsKeeping::notKeptText(InterfaceLanguage language) const {
    std::lock_guard lock(reports_->mutex);
    const auto& notKept = reports_->notKept;
    if (notKept.empty()) return std::nullopt;
    const auto bytes = [&](uint64_t count) { return formattedByteCount(count, language); };
    std::string copies;
    for (const auto& report : notKept)
        copies += (copies.empty() ? "" : ", ") + report.file.filename().string() + " (" + bytes(report.copyBytes) + ")";
    // The latest figure: the copies written between the reports took from it.
    const std::string freeText = bytes(static_cast<uint64_t>(notKept.back().freeBytes));
    const std::string headroom = bytes(notKept.back().headroomBytes);
    // Two or more reports switch the sentence to the plural forms in both languages.
    const bool several = notKept.size() > 1;
    if (language == InterfaceLanguage::russian)
        return model_ + ": мало места на диске — " +
               (several ? "готовые копии весов " + copies + " не сохранены"
                        : "готовая копия весов " + copies + " не сохранена") +
               ": свободно " + freeText + ", а после " + (several ? "каждой" : "неё") +
               " должно оставаться не меньше " + headroom + ". Модель работает прямо из " +
               (several ? "графов." : "графа.");
    return model_ + ": low disk space — " +
           (several ? "the prepared copies of the weights " + copies + " were not kept"
                    : "the prepared copy of the weights " + copies + " was not kept") +
           ": " + freeText + " is free, and at least " + headroom + " must stay free after " +
           (several ? "each" : "it") + ". The model runs from the " + (several ? "graphs." : "graph.");
}

// Any description language other than English picks Russian. The reports are not cleared here.
void PreparedWeightsKeeping::logCopiesNotKept() const {
    const auto language = platform::descriptionLanguage() == platform::DescriptionLanguage::english
                              ? InterfaceLanguage::english
                              : InterfaceLanguage::russian;
    if (const auto text = notKeptText(language)) log(*text);
}

}  // namespace lorvane

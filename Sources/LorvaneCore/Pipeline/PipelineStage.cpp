/*
 * Keeps each stage's case name and its Russian and English titles in one row, so rawValue, parsing
 * and title all read the same texts.
 */
#include "LorvaneCore/Pipeline/PipelineStage.h"

namespace lorvane {

namespace {

struct StageTexts {
    std::string_view raw;
    std::string_view russian;
    std::string_view english;
};

StageTexts textsOf(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::preparingModel: return {"preparingModel", "Готовлю модель", "Preparing model"};
        case PipelineStage::importingAudio: return {"importingAudio", "Извлекаю звук", "Extracting audio"};
        case PipelineStage::detectingSpeech: return {"detectingSpeech", "Ищу речь", "Detecting speech"};
        case PipelineStage::transcribing: return {"transcribing", "Распознаю речь", "Transcribing"};
        case PipelineStage::diarizing: return {"diarizing", "Разделяю говорящих", "Identifying speakers"};
        case PipelineStage::assembling: return {"assembling", "Собираю текст", "Assembling text"};
        case PipelineStage::polishing: return {"polishing", "Причёсываю текст", "Polishing text"};
        case PipelineStage::summarizing: return {"summarizing", "Собираю краткое содержание", "Summarizing"};
    }
    // A value outside the listed cases gets an empty name and empty titles.
    return {};
}

}  // namespace

std::string_view rawValue(PipelineStage stage) { return textsOf(stage).raw; }

// Searches allPipelineStages in a straight line and compares names exactly, case included, so
// "Transcribing" gives none while "transcribing" gives the stage.
std::optional<PipelineStage> pipelineStageFromRawValue(std::string_view raw) {
    for (PipelineStage stage : allPipelineStages)
        if (rawValue(stage) == raw) return stage;
    return std::nullopt;
}

std::string title(PipelineStage stage, InterfaceLanguage language) {
    const StageTexts texts = textsOf(stage);
    // localizedText picks one of the two titles by the interface language.
    return localizedText(texts.russian, texts.english, language);
}

}  // namespace lorvane

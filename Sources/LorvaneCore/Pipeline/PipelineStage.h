#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The step one file is in on its way through the system. Held in memory only.
enum class PipelineStage {
    preparingModel,
    importingAudio,
    detectingSpeech,
    transcribing,
    diarizing,
    assembling,
    polishing,
    summarizing,
};

inline constexpr std::array<PipelineStage, 8> allPipelineStages = {
    PipelineStage::preparingModel, PipelineStage::importingAudio, PipelineStage::detectingSpeech,
    PipelineStage::transcribing,   PipelineStage::diarizing,      PipelineStage::assembling,
    PipelineStage::polishing,      PipelineStage::summarizing,
};

// The case name.
std::string_view rawValue(PipelineStage stage);
// Exactly one of the case names; anything else gives none.
std::optional<PipelineStage> pipelineStageFromRawValue(std::string_view raw);

// The stage's title in the interface language.
std::string title(PipelineStage stage, InterfaceLanguage language);

// Whether transcript text is sent to the language model in this step.
constexpr bool leavesTheMachine(PipelineStage stage) {
    return stage == PipelineStage::polishing || stage == PipelineStage::summarizing;
}

}  // namespace lorvane

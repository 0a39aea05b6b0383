#pragma once

#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <vector>

namespace lorvane {

// What the user wants done to one file's text. The pipeline reads the
// language, the silence trimming, the filler removal, the corrections, the
// glossary and whether its temporary copy of the audio goes at the end; its
// callers read the rest.
struct PipelineOptions {
    TranscriptionLanguage language = TranscriptionLanguage::automatic;
    bool diarizationEnabled = false;
    bool trimSilence = true;
    bool removeFillerWords = false;
    std::vector<TranscriptCorrection> corrections;
    std::vector<GlossaryTerm> glossary;
    bool polishWithLLM = false;
    bool summarizeWithLLM = false;
    bool deleteTemporaryCopies = true;

    friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

}  // namespace lorvane

#pragma once

#include "LorvaneCore/Import/ImportedAudio.h"
#include "LorvaneCore/Pipeline/PipelineOptions.h"
#include "LorvaneCore/Pipeline/PipelineProgress.h"
#include "LorvaneCore/Speech/SpeechEngine.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/Concurrency/SerialExecutor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace lorvane {

class LLMClient;

// Turns one media file into a transcript: prepares the model, imports the file
// as a 16 kHz WAV, cuts the silence out when asked, recognises the speech,
// cleans the words, maps their times back onto the recording, and builds the
// paragraphs and the glossary layer. Stores nothing; the temporary audio is
// removed on every way out. Errors reach the caller unchanged; a stop shows as
// platform::CancellationError.
//
// Runs one at a time on the pipeline's own executor; `run` blocks its caller.
class TranscriptionPipeline {
public:
    using Progress = std::function<void(const PipelineProgress&)>;
    using Importer = std::function<ImportedAudio(const std::filesystem::path& source,
                                                 const std::function<void(double)>& progress, std::stop_token stop)>;

    // The host gives the detector (the program's shared host by default); the
    // importer is MediaImport::shared()'s by default. `llm` is kept for the
    // callers; `run` never calls it.
    explicit TranscriptionPipeline(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<const LLMClient> llm = {},
                                   std::shared_ptr<SpeechEngineHost> host = {}, Importer importer = {});

    Transcript run(const std::filesystem::path& file, const PipelineOptions& options, const Progress& progress = {},
                   std::stop_token stop = {});

    const std::shared_ptr<const LLMClient>& llm() const { return llm_; }

private:
    Transcript runSteps(const std::filesystem::path& file, const PipelineOptions& options, const Progress& progress,
                        std::stop_token stop);

    std::shared_ptr<SpeechEngine> engine_;
    std::shared_ptr<const LLMClient> llm_;
    std::shared_ptr<SpeechEngineHost> host_;
    Importer importer_;
    platform::SerialExecutor executor_{"TranscriptionPipeline"};
};

}  // namespace lorvane

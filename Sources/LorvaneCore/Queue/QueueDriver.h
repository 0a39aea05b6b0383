#pragma once

#include "LorvaneCore/Diarization/SpeakerDiarizer.h"
#include "LorvaneCore/Import/ImportedAudio.h"
#include "LorvaneCore/Pipeline/PipelineOptions.h"
#include "LorvaneCore/Pipeline/TranscriptionPipeline.h"
#include "LorvaneCore/PostProcessing/PostProcessingJob.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/SystemActivity.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace lorvane {

class LLMClient;
class Settings;
class TranscriptStore;

// Works the queue's waiting items off, one at a time, under a system activity:
// the pipeline, a new library record, the readable version when the language
// model is set up for it, the automatic exports, a summary job
// when the language model is set up for it, then `finish`. When nothing waits, the items that asked for speakers get their speaker
// layer (the record re-read and only that layer changed) and are finished.
// The run's blocking steps happen on a task of its own; every change to the
// queue is a job on the main queue, which the run waits for.
class QueueDriver {
public:
    // The ready engine (the engine host's ready()); throws when the models cannot be prepared.
    using EngineReady = std::function<std::shared_ptr<SpeechEngine>()>;
    using PipelineRun = std::function<Transcript(
        const std::shared_ptr<SpeechEngine>& engine, const std::filesystem::path& file, const PipelineOptions& options,
        const TranscriptionPipeline::Progress& progress, std::stop_token stop)>;

    struct Dependencies {
        EngineReady ready;
        PipelineRun run;
        Settings* settings = nullptr;                        // the shared settings when null
        TranscriptStore* store = nullptr;                    // the shared store when null
        std::shared_ptr<platform::SystemActivity> activity;  // logind's sleep block by default
        // The speaker pass: the source converted again (MediaImport::shared()
        // by default) and the diarizer (the package's by default).
        std::function<ImportedAudio(const std::filesystem::path&)> importAudio;
        SpeakerDiarizerFactory makeDiarizer;
        // Hands a summary job to the post-processing queue (the shared one by
        // default); called on the main queue.
        std::function<void(PostProcessingJob)> enqueueJob;
        // The language-model client of a backend (none when it cannot be made); makeLLMClient by default.
        std::function<std::unique_ptr<LLMClient>(LLMBackendChoice, Settings&)> makeLLMClient;
    };

    explicit QueueDriver(Dependencies dependencies);
    // Asks a running run to stop and waits for it.
    ~QueueDriver();

    // The driver to hand to the queue.
    static ProcessingQueue::Driver driverFor(const std::shared_ptr<QueueDriver>& driver);

    // The files the exports of one transcript go to, written (failures logged).
    static std::vector<std::filesystem::path> exportFiles(const Transcript& transcript, const QueueItem& item,
                                                          const std::optional<std::filesystem::path>& outputDirectory,
                                                          Settings& settings);

private:
    void start(ProcessingQueue& queue, std::stop_token runStop);
    void drain(std::weak_ptr<ProcessingQueue> queue, std::stop_token runStop, std::stop_token taskStop);
    // Gives the finished items that asked for speakers their speaker layer, one at a time.
    void addSpeakerLayers(const std::weak_ptr<ProcessingQueue>& queue, const std::stop_token& runStop,
                          const std::stop_token& taskStop);

    Dependencies dependencies_;
    std::unique_ptr<platform::Task> task_;
};

}  // namespace lorvane

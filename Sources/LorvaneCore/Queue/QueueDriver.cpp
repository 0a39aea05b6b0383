/*
 * Works off the ProcessingQueue's waiting items on a background task. start replaces the task with
 * one running drain. drain gets the speech engine, then takes the next waiting item again and
 * again: it transcribes it, stores a library record, adds a readable version, exports files,
 * enqueues a summary job and finishes the item. When nothing waits, addSpeakerLayers goes over
 * finished items that want speakers. Every read or change of the queue goes to the main queue
 * through a weak pointer, waited for with waitForMainQueue or, for progress, posted with
 * postToMain. runStop is the queue's stop for the run; taskStop, the task's own, is passed to
 * every main-queue wait.
 */
#include "LorvaneCore/Queue/QueueDriver.h"

#include "LorvaneCore/Diarization/Diarization.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/LogPaths.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Polishing/TranscriptReadable.h"
#include "LorvaneCore/PostProcessing/LLMClientForBackend.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainQueueWait.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/LogindActivity.h"

namespace lorvane {

namespace {

// A description with the file's full path shown as its last component, for the log.
std::string withoutFullPath(std::string text, const std::filesystem::path& file) {
    // An empty path returns the text unchanged, since an empty needle would match at every
    // position.
    const std::string full = file.string();
    if (full.empty()) return text;
    const std::string shown = privacySafeLogPath(file);
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (std::size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + shown.size()))
        text.replace(at, full.size(), shown);
    return text;
}

// The steps of a run, in the order the run takes them. Every change to the
// queue is a job on the main queue that the run waits for.

bool isWaiting(const QueueItem& item) { return item.state.kind == QueueItemState::Kind::waiting; }

// The ready engine; none when the models cannot be prepared, after every
// waiting item has failed with the reason.
std::optional<std::shared_ptr<SpeechEngine>> readyEngine(const QueueDriver::Dependencies& dependencies,
                                                         const std::weak_ptr<ProcessingQueue>& weak,
                                                         const std::stop_token& taskStop) {
    // Cancellation is rethrown untouched so drain's handler ends the task. Any other error means
    // no item can be transcribed, so every waiting item fails with it.
    try {
        return dependencies.ready();
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string description = platform::localizedDescription(error);
        log("Очередь: модели не готовы — " + description);
        platform::waitForMainQueue(
            [weak, description] {
                const auto queue = weak.lock();
                if (!queue) return;
                for (const QueueItem& item : queue->items())
                    if (isWaiting(item)) queue->update(item.id, QueueItemState::failed(description));
            },
            taskStop);
        return std::nullopt;
    }
}

// nothingWaits tells drain that no item is waiting. A pause, a stop or a gone queue also return no
// item, but leave it false.
struct NextItem {
    std::optional<QueueItem> item;
    bool nothingWaits = false;
};

// The next waiting item, marked running. None when nothing waits (then
// `nothingWaits`), while the queue is paused, or when the run is being
// stopped (the item is then cancelled).
NextItem takeNextItem(const std::weak_ptr<ProcessingQueue>& weak, const std::stop_token& runStop,
                      const std::stop_token& taskStop) {
    // The whole lookup runs in one main-queue job, so finding, checking and marking the item
    // happen with no change in between. The no-waiting check comes before the pause check, so a
    // paused queue with nothing waiting still lets drain run the speaker pass.
    return platform::waitForMainQueue(
        [weak, runStop]() -> NextItem {
            const auto queue = weak.lock();
            if (!queue) return {};
            const auto& items = queue->items();
            const auto waiting = std::find_if(items.begin(), items.end(), isWaiting);
            if (waiting == items.end()) return {.item = std::nullopt, .nothingWaits = true};
            if (queue->isPaused()) return {};
            const platform::UUID id = waiting->id;
            // A stop seen here cancels the item that would have started, and drain then leaves its
            // loop.
            if (runStop.stop_requested()) {
                queue->update(id, QueueItemState::cancelled());
                return {};
            }
            queue->update(id, QueueItemState::running(PipelineStage::preparingModel, std::nullopt));
            // A copy is returned, because the queue's item may change or vanish while the task
            // works on it.
            return {.item = *queue->item(id)};
        },
        taskStop);
}

// Checked after the speaker pass, because items can be added while it runs; drain then goes back
// to transcribing.
bool anyItemWaits(const std::weak_ptr<ProcessingQueue>& weak, const std::stop_token& taskStop) {
    return platform::waitForMainQueue(
        [weak] {
            const auto queue = weak.lock();
            return queue && std::any_of(queue->items().begin(), queue->items().end(), isWaiting);
        },
        taskStop);
}

// The pipeline's transcript of the item, its progress shown on the queue.
// None when the run was cancelled or failed; the item is marked so, and a
// failure is logged and told to the bot that brought the item.
std::optional<Transcript> transcribeItem(const QueueDriver::Dependencies& dependencies,
                                         const std::weak_ptr<ProcessingQueue>& weak, const QueueItem& item,
                                         const std::shared_ptr<SpeechEngine>& engine, const PipelineOptions& options,
                                         const std::stop_token& runStop, const std::stop_token& taskStop) {
    try {
        // Progress is posted, not waited for, so the pipeline never blocks on the main queue.
        // Running states that arrive after a cancel are dropped by update.
        return dependencies.run(
            engine, item.fileURL, options,
            [weak, id = item.id](const PipelineProgress& progress) {
                platform::postToMain([weak, id, progress] {
                    if (const auto queue = weak.lock())
                        queue->update(id, QueueItemState::running(progress.stage, progress.fraction));
                });
            },
            runStop);
    } catch (const platform::CancellationError&) {
        // The wait makes sure the item is marked cancelled before drain takes the next one.
        platform::waitForMainQueue(
            [weak, id = item.id] {
                if (const auto queue = weak.lock()) queue->update(id, QueueItemState::cancelled());
            },
            taskStop);
    } catch (const std::exception& error) {
        // The item and the bot get the full message; only the log gets the shortened path.
        const std::string description = platform::localizedDescription(error);
        log("Очередь: " + item.fileName() + " — " + withoutFullPath(description, item.fileURL));
        platform::waitForMainQueue(
            [weak, id = item.id, description] {
                const auto queue = weak.lock();
                if (!queue) return;
                queue->update(id, QueueItemState::failed(description));
                // The item is looked up again, because it may have been removed in the meantime.
                if (const auto bot = queue->botLink(); bot && queue->item(id))
                    bot->reportFailure(description, *queue->item(id));
            },
            taskStop);
    }
    return std::nullopt;
}

// The new library record's id; none when it could not be stored.
std::optional<platform::UUID> saveRecord(TranscriptStore& store, const Transcript& transcript, const QueueItem& item) {
    // A failed save is not reported and the item still finishes. Without a record, no summary job
    // is enqueued, and the speaker pass will try to save one.
    try {
        return store.save(transcript, item.fileURL, item.origin.recordOrigin(), item.origin.senderName()).id;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The readable version, when the language model is set up for it: set on the
// transcript and, in the stored record, only that version changes. A failure
// is logged and leaves the transcript as it was.
void addReadableVersion(const QueueDriver::Dependencies& dependencies, const std::weak_ptr<ProcessingQueue>& weak,
                        const QueueItem& item, Transcript& transcript, const std::optional<platform::UUID>& recordID,
                        const std::stop_token& runStop) {
    Settings& settings = *dependencies.settings;
    std::unique_ptr<LLMClient> client;
    // The client is made only when post-processing is ready and polishing is enabled. A factory
    // that returns null also skips the step.
    if (settings.isPostProcessingReady() && settings.llmPolish())
        client = dependencies.makeLLMClient(settings.defaultLLMBackend(), settings);
    if (!client) return;
    const auto polishing = [weak, id = item.id](std::optional<double> fraction) {
        platform::postToMain([weak, id, fraction] {
            if (const auto queue = weak.lock())
                queue->update(id, QueueItemState::running(PipelineStage::polishing, fraction));
        });
    };
    // Shows the polishing stage at once, before the model reports its first fraction.
    polishing(std::nullopt);
    // A stop during polishing leaves the transcript without a readable version; the item still
    // goes on to export and finish.
    try {
        const ReadableVersion readable = TranscriptReadable::make(
            transcript, *client, settings.llmModel(), [&](double fraction) { polishing(fraction); }, runStop);
        transcript.setReadable(readable);
        // The stored record gets only its readable version, so changes made since it was saved are
        // kept. A failing modify is ignored, because the transcript passed on already holds the
        // version.
        if (recordID) {
            try {
                dependencies.store->modify(*recordID,
                                           [&](TranscriptRecord& record) { record.transcript.setReadable(readable); });
            } catch (const std::exception&) {}
        }
    } catch (const platform::CancellationError&) {
    } catch (const std::exception& error) {
        log(std::string("Очередь: привести текст в порядок не удалось — ") + platform::localizedDescription(error));
    }
}

// The automatic exports, a summary job when the language model is set up for
// it, then the item finished with its transcript, record and exported files.
void deliverAndFinish(const QueueDriver::Dependencies& dependencies, const std::weak_ptr<ProcessingQueue>& weak,
                      const QueueItem& item, Transcript transcript, const std::optional<platform::UUID>& recordID,
                      const PipelineOptions& options, const std::stop_token& taskStop) {
    Settings& settings = *dependencies.settings;
    // The output folder is read on the main queue, where the queue's state is kept; a gone queue
    // gives none.
    const std::optional<std::filesystem::path> outputDirectory = platform::waitForMainQueue(
        [weak]() -> std::optional<std::filesystem::path> {
            const auto queue = weak.lock();
            return queue ? queue->outputDirectory() : std::nullopt;
        },
        taskStop);
    std::vector<std::filesystem::path> exported = QueueDriver::exportFiles(transcript, item, outputDirectory, settings);
    // A summary needs a stored record to write into, so none is enqueued without one. The job is
    // added on the main queue, where the post-processing queue lives.
    if (recordID && settings.isPostProcessingReady() && settings.llmSummarize()) {
        PostProcessingJob job(*recordID, PostProcessingKind::summary(settings.defaultTemplateID()),
                              settings.defaultLLMBackend());
        platform::waitForMainQueue([enqueue = dependencies.enqueueJob, job] { enqueue(job); }, taskStop);
    }
    // Speakers are wanted only when diarization is on and Diarization::isWorthwhile accepts the
    // duration. finish then holds back delivery for the speaker pass.
    const bool wantsSpeakers = options.diarizationEnabled && Diarization::isWorthwhile(transcript.durationSeconds());
    // The lambda is mutable so the captured transcript and file list can be moved into finish.
    platform::waitForMainQueue(
        [weak, id = item.id, transcript = std::move(transcript), recordID, exported = std::move(exported),
         wantsSpeakers]() mutable {
            if (const auto queue = weak.lock())
                queue->finish(id, std::move(transcript), recordID, std::move(exported), wantsSpeakers);
        },
        taskStop);
}

}  // namespace

QueueDriver::QueueDriver(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    // Unset dependencies fall back to the shared instances and the real implementations;
    // makeDiarizer is passed on as given.
    if (!dependencies_.settings) dependencies_.settings = &Settings::shared();
    if (!dependencies_.store) dependencies_.store = &TranscriptStore::shared();
    if (!dependencies_.ready) dependencies_.ready = [] { return SpeechEngineHost::shared().ready(); };
    if (!dependencies_.run)
        dependencies_.run = [](const std::shared_ptr<SpeechEngine>& engine, const std::filesystem::path& file,
                               const PipelineOptions& options, const TranscriptionPipeline::Progress& progress,
                               std::stop_token stop) {
            return TranscriptionPipeline(engine).run(file, options, progress, stop);
        };
    if (!dependencies_.activity) dependencies_.activity = std::make_shared<platform::LogindActivity>();
    if (!dependencies_.enqueueJob)
        dependencies_.enqueueJob = [](PostProcessingJob job) { PostProcessingQueue::shared().enqueue(std::move(job)); };
    if (!dependencies_.makeLLMClient)
        dependencies_.makeLLMClient = [](LLMBackendChoice backend, Settings& settings) {
            return makeLLMClient(backend, settings);
        };
    if (!dependencies_.importAudio)
        dependencies_.importAudio = [](const std::filesystem::path& file) {
            return MediaImport::shared().importAudio(file);
        };
}

QueueDriver::~QueueDriver() = default;

// The returned function owns the driver through a shared_ptr, so the driver lives as long as the
// queue keeps its Driver.
ProcessingQueue::Driver QueueDriver::driverFor(const std::shared_ptr<QueueDriver>& driver) {
    return [driver](ProcessingQueue& queue, std::stop_token stop) { driver->start(queue, std::move(stop)); };
}

// The task captures this; task_ holds it, so the task belongs to this driver and is replaced at
// the next start.
void QueueDriver::start(ProcessingQueue& queue, std::stop_token runStop) {
    task_.reset();  // the previous run has ended; its thread is done or about to be
    task_ = std::make_unique<platform::Task>(
        [this, weak = queue.weak_from_this(), runStop](std::stop_token taskStop) { drain(weak, runStop, taskStop); });
}

std::vector<std::filesystem::path> QueueDriver::exportFiles(const Transcript& transcript, const QueueItem& item,
                                                            const std::optional<std::filesystem::path>& outputDirectory,
                                                            Settings& settings) {
    // The options are fixed except two: the readable text is preferred and labels are Russian,
    // while timecodes and speakers follow the settings.
    ExportOptions options;
    options.includeTimecodes = settings.includeTimecodes();
    options.includeSpeakers = settings.diarizationEnabled();
    options.preferReadable = true;
    options.language = InterfaceLanguage::russian;
    std::filesystem::path folder;
    // The folder is chosen in order: the queue's output folder, then, for a local file, the file's
    // own folder, and for any other origin the settings' fallback folder.
    if (outputDirectory)
        folder = *outputDirectory;
    else if (item.origin.kind == QueueItemOrigin::Kind::local)
        folder = item.fileURL.parent_path();
    else
        folder = settings.fallbackOutputDirectory();
    std::error_code ignored;
    // Errors are ignored here; a folder that cannot be made shows up as failed writes below.
    std::filesystem::create_directories(folder, ignored);
    const std::string base = item.fileURL.stem().string();
    std::vector<std::filesystem::path> written;
    for (ExportFormat format : settings.exportFormats()) {
        const std::string extension(fileExtension(format));
        // Each format writes the base name plus its extension, so for meeting.m4a and an extension
        // E the file is folder/meeting.E.
        const std::filesystem::path destination = folder / (base + "." + extension);
        try {
            TranscriptExporter::writeFile(transcript, format, options, destination);
            written.push_back(destination);
        } catch (const std::exception& error) {
            // A failed format is logged and left out of the result; the other formats are still
            // written.
            log("Очередь: не удалось записать " + extension + " для " + item.fileName() + ": " +
                platform::localizedDescription(error));
        }
    }
    return written;
}

void QueueDriver::drain(std::weak_ptr<ProcessingQueue> weak, std::stop_token runStop, std::stop_token taskStop) {
    Settings& settings = *dependencies_.settings;
    std::unique_ptr<platform::SystemActivity::Token> activity;
    // The activity token is held for the whole run and closed in endRun or in the cancellation
    // handler.
    if (dependencies_.activity) activity = dependencies_.activity->begin("Lorvane обрабатывает файлы");
    // Closes the activity first, then waits for the queue to clear its run on the main queue.
    const auto endRun = [&] {
        if (dependencies_.activity) dependencies_.activity->end(std::move(activity));
        platform::waitForMainQueue(
            [weak] {
                if (const auto queue = weak.lock()) queue->endRun();
            },
            taskStop);
    };

    // A CancellationError from any step skips endRun; the handler below only closes the activity.
    try {
        const PipelineOptions options = settings.pipelineOptions();
        // Without an engine the waiting items have already failed, so the run simply ends.
        const std::optional<std::shared_ptr<SpeechEngine>> engine = readyEngine(dependencies_, weak, taskStop);
        if (!engine) {
            endRun();
            return;
        }
        while (true) {
            const NextItem next = takeNextItem(weak, runStop, taskStop);
            // When nothing waits, finished items that want speakers get them now. If new items
            // arrived meanwhile, the loop transcribes those; otherwise next.item is empty and the
            // loop ends.
            if (!next.item && next.nothingWaits) {
                addSpeakerLayers(weak, runStop, taskStop);
                if (anyItemWaits(weak, taskStop)) continue;
            }
            // No item after a pause, a stop or a gone queue also ends the run; resume or add
            // starts a new one.
            if (!next.item) break;
            const QueueItem& item = *next.item;
            std::optional<Transcript> transcript =
                transcribeItem(dependencies_, weak, item, *engine, options, runStop, taskStop);
            // A cancelled or failed item is already marked. The loop moves on, and takeNextItem
            // cancels the next item if a stop was requested.
            if (!transcript) continue;
            // The record is saved before polishing, so it exists when the readable version is
            // written into it.
            const std::optional<platform::UUID> recordID = saveRecord(*dependencies_.store, *transcript, item);
            addReadableVersion(dependencies_, weak, item, *transcript, recordID, runStop);
            deliverAndFinish(dependencies_, weak, item, std::move(*transcript), recordID, options, taskStop);
        }
        endRun();
    } catch (const platform::CancellationError&) {
        // The driver is going away with the queue.
        if (dependencies_.activity && activity) dependencies_.activity->end(std::move(activity));
    }
}

void QueueDriver::addSpeakerLayers(const std::weak_ptr<ProcessingQueue>& weak, const std::stop_token& runStop,
                                   const std::stop_token& taskStop) {
    // Failed and cancelled items are skipped even if they asked for speakers.
    const auto waitsForSpeakers = [](const QueueItem& item) {
        return item.wantsSpeakers && item.state.kind != QueueItemState::Kind::failed &&
               item.state.kind != QueueItemState::Kind::cancelled;
    };
    while (true) {
        const std::optional<QueueItem> next = platform::waitForMainQueue(
            [weak, runStop, waitsForSpeakers]() -> std::optional<QueueItem> {
                const auto queue = weak.lock();
                // The loop reads items_ again after clearing a wish, because clearSpeakerWish
                // changes the item found.
                while (queue) {
                    const auto& items = queue->items();
                    const auto found = std::find_if(items.begin(), items.end(), waitsForSpeakers);
                    if (found == items.end()) return std::nullopt;
                    if (runStop.stop_requested()) {
                        // Cancelled: every item still waiting for speakers stays as it is, without them.
                        for (const QueueItem& item : items)
                            if (waitsForSpeakers(item)) queue->clearSpeakerWish(item.id);
                        queue->persistAndNotify();
                        return std::nullopt;
                    }
                    // An item without a transcript has nothing to layer. It is marked done and the
                    // search goes on.
                    if (!found->transcript) {
                        queue->clearSpeakerWish(found->id);
                        queue->persistAndNotify();
                        continue;
                    }
                    const platform::UUID id = found->id;
                    queue->update(id, QueueItemState::addingSpeakers(std::nullopt));
                    // A copy of the item, now marked as adding speakers, leaves the main queue.
                    return *queue->item(id);
                }
                return std::nullopt;
            },
            taskStop);
        if (!next) return;
        const QueueItem& item = *next;

        // Finishing with wantsSpeakers false makes finish deliver the item to the bot; the earlier
        // exports are kept.
        const auto finishWith = [&](Transcript transcript, std::optional<platform::UUID> recordID) {
            platform::waitForMainQueue(
                [weak, id = item.id, transcript = std::move(transcript), recordID,
                 exported = item.exportedURLs]() mutable {
                    if (const auto queue = weak.lock())
                        queue->finish(id, std::move(transcript), recordID, std::move(exported), false);
                },
                taskStop);
        };

        std::optional<ImportedAudio> audio;
        std::vector<SpeakerSpan> spans;
        try {
            // The audio is imported again from the item's file. Diarization progress and
            // model-fetch progress are posted to the item without waiting.
            audio = dependencies_.importAudio(item.fileURL);
            spans = Diarization::speakerLayer(
                item.transcript->words(), audio->url, dependencies_.settings->diarizationQuality(),
                [weak, id = item.id](double fraction) {
                    platform::postToMain([weak, id, fraction] {
                        if (const auto queue = weak.lock()) queue->update(id, QueueItemState::addingSpeakers(fraction));
                    });
                },
                runStop, dependencies_.makeDiarizer,
                [weak, id = item.id](const ModelFetchProgress& progress) {
                    platform::postToMain([weak, id, progress] {
                        if (const auto queue = weak.lock())
                            queue->update(id, QueueItemState::fetchingSpeakerModels(progress));
                    });
                });
        } catch (const std::exception& error) {
            // On failure the temporary copy is cleaned up if the import got that far, and the item
            // finishes with its transcript unchanged.
            if (audio) audio->cleanUp(dependencies_.settings->deleteTemporaryCopies());
            log("Очередь: говорящих в " + item.fileName() + " разметить не удалось — " +
                withoutFullPath(platform::localizedDescription(error), item.fileURL));
            finishWith(*item.transcript, item.recordID);
            continue;
        }

        // The layer is applied to a copy; the item's own transcript stays as it was until finish
        // replaces it.
        Transcript layered = *item.transcript;
        layered.applySpeakerLayer(spans);
        std::optional<platform::UUID> recordID = item.recordID;
        try {
            // Without a record, the layered transcript is saved as a new one. A failing save or
            // modify is ignored, and the item finishes with the id it had.
            if (recordID) {
                // Only the speaker layer changes: what was stored meanwhile stays; a deleted record stays deleted.
                dependencies_.store->modify(
                    *recordID, [&](TranscriptRecord& record) { record.transcript.applySpeakerLayer(spans); });
            } else {
                recordID = dependencies_.store
                               ->save(layered, item.fileURL, item.origin.recordOrigin(), item.origin.senderName())
                               .id;
            }
        } catch (const std::exception&) {}
        finishWith(std::move(layered), recordID);
        // audio is always set here, because an import failure would have gone to the catch above.
        audio->cleanUp(dependencies_.settings->deleteTemporaryCopies());
    }
}

}  // namespace lorvane

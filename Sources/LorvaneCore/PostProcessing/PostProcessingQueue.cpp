/*
 * Runs language-model jobs on library records one at a time. Every member is touched only on the
 * main queue, apart from the work inside run(). enqueue and restore add jobs, and startIfNeeded
 * posts runNextJob. runNextJob takes the front job into current_, reads its inputs and starts a
 * Task that calls run() and posts the Outcome back to jobEnded. jobEnded hands a stored result to
 * the delivery, saves the state and takes the next job, until endWorker stops the loop. The
 * pending jobs, the running one and the awaiting deliveries are saved after each change. A weak
 * copy of alive_ keeps posted closures from reaching a destroyed queue.
 */
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"

#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Polishing/TranscriptPolisher.h"
#include "LorvaneCore/Polishing/TranscriptReadable.h"
#include "LorvaneCore/PostProcessing/LLMClientForBackend.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <unordered_set>

namespace lorvane {

// What a job needs, read on the main queue before its task starts.
struct PostProcessingQueue::Inputs {
    PostProcessingJob job;
    // May be null when the backend has no usable configuration; run() turns that into a
    // notConfigured failure.
    std::shared_ptr<LLMClient> client;
    std::string model;
    UserProfile profile;
    std::vector<GlossaryTerm> glossary;
    SummaryBlocks summaryBlocks;
    std::optional<SummaryTemplate> summaryTemplate;
};

// How a job ended: with a stored record, without a result (logged), failed, or stopped.
struct PostProcessingQueue::Outcome {
    // Only a starting value: run() replaces it with the job's kind before anything can fail.
    PostProcessingKind kind = PostProcessingKind::polish();
    std::optional<TranscriptRecord> written;
    std::optional<std::string> failure;
    bool cancelled = false;
};

namespace {

void logMissingRecord(const platform::UUID& id) {
    log("Постобработка: запись " + id.string() + " исчезла из библиотеки");
}

// The polished spans that still stand for a paragraph of the transcript.
std::vector<PolishedSpan> spansMatchingParagraphs(const std::vector<PolishedSpan>& spans,
                                                  const Transcript& transcript) {
    // A span is kept only when its word range equals the range of a paragraph in the given
    // transcript. Spans for paragraphs whose ranges changed are dropped.
    std::unordered_set<WordRange> paragraphs;
    for (const auto& segment : transcript.segments()) paragraphs.insert(segment.wordRange);
    std::vector<PolishedSpan> kept;
    for (const auto& span : spans)
        if (paragraphs.count(span.wordRange) != 0) kept.push_back(span);
    return kept;
}

PersistedPostProcessing::Job persisted(const PostProcessingJob& job) {
    // Only summary kinds carry a template id, so other jobs are saved without one.
    return {job.recordID, job.kind.rawValue(), job.kind.templateID(), std::string(rawValue(job.backend))};
}

}  // namespace

PostProcessingQueue::PostProcessingQueue(Settings& settings, TranscriptStore& store, SummaryTemplateStore& templates,
                                         PostProcessingPersistence& persistence)
    : settings_(settings), store_(store), templates_(templates), persistence_(persistence) {}

PostProcessingQueue::~PostProcessingQueue() {
    // alive_ is reset first so that closures already posted to the main queue find it expired and
    // do nothing. The task is then cancelled and waited for, so run() is no longer using the
    // stores when members go away.
    alive_.reset();
    if (task_) {
        task_->cancel();
        task_->wait();
    }
}

PostProcessingQueue& PostProcessingQueue::shared() {
    static PostProcessingQueue* instance =
        new PostProcessingQueue(Settings::shared(), TranscriptStore::shared(), SummaryTemplateStore::shared(),
                                PostProcessingPersistence::shared());
    return *instance;
}

void PostProcessingQueue::enqueue(PostProcessingJob job) {
    const auto same = [&](const PostProcessingJob& other) { return other.sameWorkAs(job); };
    // Duplicates are matched by record and kind only: a second request for the same work with
    // another backend is dropped, whether the first is pending or running.
    if (std::any_of(jobs_.begin(), jobs_.end(), same)) return;
    if (current_ && same(*current_)) return;
    jobs_.push_back(std::move(job));
    // The job is saved before observers hear of it and before work starts.
    persist();
    notifyObserver();
    startIfNeeded();
}

void PostProcessingQueue::restore() {
    const auto state = persistence_.load();
    if (!state) return;
    size_t restored = 0;
    for (const auto& stored : state->jobs) {
        std::optional<PostProcessingKind> kind;
        // Unknown kinds and summaries without a template are skipped silently. Any backend string
        // other than "local" becomes the default backend.
        if (stored.kind == "polish") kind = PostProcessingKind::polish();
        if (stored.kind == "readable") kind = PostProcessingKind::readable();
        if (stored.kind == "summary" && stored.templateID) kind = PostProcessingKind::summary(*stored.templateID);
        if (!kind) continue;
        const auto backend = stored.backend == "local" ? LLMBackendChoice::local : LLMBackendChoice::defaultBackend;
        // Restored jobs are appended after any already queued. The file is not rewritten here; the
        // next persist() does that.
        jobs_.emplace_back(stored.recordID, std::move(*kind), backend);
        ++restored;
    }
    // Awaiting deliveries in the file are not read here.
    if (restored == 0) return;
    const auto count = static_cast<int64_t>(restored);
    log("Постобработка: восстановлено " + std::to_string(count) + " " +
        pluralizeRU(count, "задание", "задания", "заданий") + " после перезапуска");
    notifyObserver();
    startIfNeeded();
}

// The running job goes first, then the pending ones in order, so a restart resumes in the same
// order.
void PostProcessingQueue::persist() {
    PersistedPostProcessing state;
    if (current_) state.jobs.push_back(persisted(*current_));
    for (const auto& job : jobs_) state.jobs.push_back(persisted(job));
    if (auto delivery = delivery_.lock()) state.awaiting = delivery->persistedAwaiting();
    persistence_.save(state);
}

void PostProcessingQueue::cancelAll() {
    // Pending jobs are dropped at once. The running job stays in current_ until its outcome
    // reaches the main queue, and the file is saved then.
    jobs_.clear();
    workerStop_.request_stop();
    if (task_) task_->cancel();
    notifyObserver();
}

void PostProcessingQueue::notifyObserver() {
    if (auto observer = observer_.lock()) observer->postProcessingDidChange(*this);
}

void PostProcessingQueue::startIfNeeded() {
    // workerRunning_ allows a single loop. A fresh stop source means an earlier cancelAll does not
    // block new work.
    if (workerRunning_ || jobs_.empty()) return;
    workerRunning_ = true;
    workerStop_ = std::stop_source();
    // Posted rather than called, so enqueue and restore return before the first job starts.
    platform::postToMain([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) runNextJob();
    });
}

void PostProcessingQueue::runNextJob() {
    if (jobs_.empty() || workerStop_.stop_requested()) {
        endWorker();
        return;
    }
    // The front job is copied into current_ before it is removed, so persist() still sees it while
    // it runs.
    current_ = jobs_.front();
    jobs_.pop_front();
    notifyObserver();

    // The settings and the template are read here, on the main queue.
    Inputs inputs{*current_,   makeLLMClient(current_->backend, settings_), settings_.llmModel(), {}, {}, {},
                  std::nullopt};
    // Profile, glossary, blocks and template are read only for summaries, here on the main queue,
    // so the task never reads settings.
    if (current_->kind.isSummary()) {
        inputs.profile = settings_.userProfile();
        inputs.glossary = settings_.glossary();
        inputs.summaryBlocks = settings_.summaryBlocks();
        // A template that is missing yields none; run() logs that and ends without a result.
        inputs.summaryTemplate = templates_.templateWithID(*current_->kind.templateID());
    }
    task_.reset();  // the previous job's task has ended
    task_ = std::make_unique<platform::Task>(
        [this, inputs = std::move(inputs), alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
            // This runs on the task's thread. `stop` is the task's own token, which
            // task_->cancel() triggers.
            Outcome outcome = run(inputs, stop);
            // The outcome is moved to the main queue and handled only while the queue still
            // exists.
            platform::postToMain([this, outcome = std::move(outcome), alive] {
                if (alive.lock()) jobEnded(outcome);
            });
        });
    // The observer told above may have called cancelAll before this task existed. Cancelling it
    // now makes sure that stop reaches the task.
    if (workerStop_.stop_requested()) task_->cancel();
}

PostProcessingQueue::Outcome PostProcessingQueue::run(const Inputs& inputs, std::stop_token stop) {
    const PostProcessingJob& job = inputs.job;
    Outcome outcome;
    outcome.kind = job.kind;
    try {
        if (!inputs.client) throw LLMError::notConfigured();
        // The record is read on the worker thread. A missing record yields an outcome with nothing
        // set, which jobEnded treats as done without a result.
        const auto record = store_.record(job.recordID);
        if (!record) {
            logMissingRecord(job.recordID);
            return outcome;
        }
        // The result is computed from this snapshot, but `change` is applied to the record as
        // stored at write time, so edits made in between are kept.
        std::function<void(TranscriptRecord&)> change;
        if (job.kind.isPolish()) {
            auto polished = TranscriptPolisher::polish(record->transcript, *inputs.client, inputs.model, {}, stop);
            const PolishingReport& report = polished.report;
            // A report line is written only when some paragraph was rejected.
            if (!report.everythingAccepted())
                log("Причёсывание: " + std::to_string(report.segmentsRejected) + " из " +
                    std::to_string(report.segmentsTotal) +
                    " абзацев оставлены в исходном виде — модель изменила текст слишком сильно");
            change = [spans = polished.transcript.polished()](TranscriptRecord& stored) {
                stored.transcript.applyPolishedLayer(spansMatchingParagraphs(spans, stored.transcript));
            };
        } else if (job.kind.isReadable()) {
            auto readable = TranscriptReadable::make(record->transcript, *inputs.client, inputs.model, {}, stop);
            change = [readable = std::move(readable)](TranscriptRecord& stored) {
                stored.transcript.setReadable(readable);
            };
        } else {
            if (!inputs.summaryTemplate) {
                log("Постобработка: шаблон «" + *job.kind.templateID() + "» не найден");
                return outcome;
            }
            auto built =
                SummaryBuilder::build(record->transcript, *inputs.summaryTemplate, inputs.profile, inputs.glossary,
                                      inputs.summaryBlocks, *inputs.client, inputs.model, stop);
            change = [built = std::move(built)](TranscriptRecord& stored) {
                stored.transcript.setStructuredSummary(built.summary);
                Transcript::SpeakerNames names = stored.transcript.speakerNames();
                for (const auto& [id, name] : built.speakerNames) names.emplace(id, name);  // never replaces a name
                stored.transcript.setSpeakerNames(std::move(names));
            };
        }
        // The last check before writing: a stopped job never stores its result, even when the
        // model had already answered.
        if (stop.stop_requested()) throw platform::CancellationError();
        outcome.written = store_.modify(job.recordID, change);
        if (!outcome.written) logMissingRecord(job.recordID);
    } catch (const platform::CancellationError&) {
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        outcome.failure = platform::localizedDescription(error);
    }
    return outcome;
}

void PostProcessingQueue::jobEnded(const Outcome& outcome) {
    // A cancelled job stops the loop instead of taking the next job; endWorker clears current_ and
    // saves.
    if (outcome.cancelled) {
        endWorker();
        return;
    }
    if (outcome.failure)
        log(std::string("Постобработка: ") + outcome.kind.word() + " для записи не удалось — " + *outcome.failure);
    if (outcome.written) {
        // Delivery comes before current_ is cleared and the state is saved, and the delivery may
        // call persist() itself.
        if (auto delivery = delivery_.lock()) delivery->deliverPostProcessed(*outcome.written, outcome.kind);
    }
    // current_ is cleared before saving, so the finished job is no longer in the file.
    current_.reset();
    persist();
    // Already on the main queue, so the next job starts directly. An empty queue or a requested
    // stop ends the worker there.
    runNextJob();
}

void PostProcessingQueue::endWorker() {
    // Reached only after the last task has returned, so dropping task_ here is done with the work
    // finished. The state is saved and observers are told that the queue is idle.
    current_.reset();
    workerRunning_ = false;
    task_.reset();
    persist();
    notifyObserver();
}

}  // namespace lorvane

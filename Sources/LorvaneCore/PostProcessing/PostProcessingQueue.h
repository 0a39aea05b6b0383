#pragma once

#include "LorvaneCore/PostProcessing/PostProcessingDelivery.h"
#include "LorvaneCore/PostProcessing/PostProcessingJob.h"
#include "LorvaneCore/PostProcessing/PostProcessingObserver.h"

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace platform {
class Task;
}

namespace lorvane {

class Settings;
class SummaryTemplateStore;
class TranscriptStore;
class PostProcessingPersistence;

// Runs summary, polish and readable jobs on library records one at a time, writes each
// result into its record and hands it to the delivery (the Telegram bot). The
// queue lives on the main queue: every call below is made there, and the
// worker is a chain of steps posted to it. A job's store calls and model work
// run on a task of their own, so the main queue stays free meanwhile. The jobs
// survive a restart in "post-processing.json".
//
// Just before storing, a job re-reads its record and applies only its own
// change (a summary and the names for speakers without one, or the polished
// paragraphs that still match), so edits made while the model worked survive.
class PostProcessingQueue {
public:
    PostProcessingQueue(Settings& settings, TranscriptStore& store, SummaryTemplateStore& templates,
                        PostProcessingPersistence& persistence);
    // Stops a running job and waits for it.
    ~PostProcessingQueue();
    PostProcessingQueue(const PostProcessingQueue&) = delete;
    PostProcessingQueue& operator=(const PostProcessingQueue&) = delete;

    // Over the shared settings, library, template store and state file.
    static PostProcessingQueue& shared();

    // Adds the job unless one for the same record and an equal kind waits or
    // runs (the backend does not count); then saves, tells the observer and
    // starts the worker.
    void enqueue(PostProcessingJob job);
    // Takes the jobs of the state file back at launch, without the duplicate test.
    void restore();
    // Writes the state file: the running job, the waiting ones and the delivery's awaiting rows.
    void persist();
    // Drops the waiting jobs and stops the worker (which saves when it ends).
    void cancelAll();

    bool isBusy() const { return current_.has_value(); }
    bool isRunning() const { return workerRunning_; }
    const std::deque<PostProcessingJob>& jobs() const { return jobs_; }
    const std::optional<PostProcessingJob>& current() const { return current_; }

    void setObserver(std::weak_ptr<PostProcessingObserver> observer) { observer_ = std::move(observer); }
    void setDelivery(std::weak_ptr<PostProcessingDelivery> delivery) { delivery_ = std::move(delivery); }

private:
    struct Outcome;
    struct Inputs;

    void startIfNeeded();
    void runNextJob();
    void jobEnded(const Outcome& outcome);
    void endWorker();
    void notifyObserver();
    Outcome run(const Inputs& inputs, std::stop_token stop);

    Settings& settings_;
    TranscriptStore& store_;
    SummaryTemplateStore& templates_;
    PostProcessingPersistence& persistence_;

    std::deque<PostProcessingJob> jobs_;
    std::optional<PostProcessingJob> current_;
    std::weak_ptr<PostProcessingObserver> observer_;
    std::weak_ptr<PostProcessingDelivery> delivery_;
    bool workerRunning_ = false;
    std::stop_source workerStop_;
    std::unique_ptr<platform::Task> task_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted steps of a destroyed queue do nothing
};

}  // namespace lorvane

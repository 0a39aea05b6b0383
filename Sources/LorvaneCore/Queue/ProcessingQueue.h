#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Queue/ProcessingQueueObserver.h"
#include "LorvaneCore/Queue/QueueBotLink.h"
#include "LorvaneCore/Queue/QueueItem.h"
#include "LorvaneCore/Queue/QueuePersistence.h"
#include "Platform/Concurrency/ObserverList.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace lorvane {

// The recordings that wait for, undergo or have finished transcription: the
// one entrance through which files reach the pipeline. It lives on the main
// queue (every call is made there), keeps the state file up to date after each
// change, tells its observer, and starts its driver when there is work.
class ProcessingQueue : public std::enable_shared_from_this<ProcessingQueue> {
public:
    // Works the waiting items off; called on the main queue with the run's stop
    // token, it ends its run with endRun().
    using Driver = std::function<void(ProcessingQueue& queue, std::stop_token stop)>;
    // Fetches a link into a local file, off the main queue (LinkImport::shared()'s by default).
    using LinkDownloader = std::function<std::filesystem::path(const std::string& link)>;

    struct Dependencies {
        std::shared_ptr<QueuePersistence> persistence;  // the data folder's file when null
        Driver driver;                                  // none: items wait until one is installed
        LinkDownloader downloadLink;
        std::function<InterfaceLanguage()> interfaceLanguage;  // the settings' by default
    };

    static std::shared_ptr<ProcessingQueue> create(Dependencies dependencies = {});

    const std::vector<QueueItem>& items() const { return items_; }
    const QueueItem* item(const platform::UUID& id) const;
    bool isRunning() const { return isRunning_; }
    bool isPaused() const { return isPaused_; }
    bool isBusy() const { return isRunning_; }
    const std::optional<std::filesystem::path>& outputDirectory() const { return outputDirectory_; }
    void setOutputDirectory(std::optional<std::filesystem::path> folder) { outputDirectory_ = std::move(folder); }

    void setObserver(const std::shared_ptr<ProcessingQueueObserver>& observer) { observer_.set(observer); }
    void setBotLink(const std::shared_ptr<QueueBotLink>& bot) { bot_.set(bot); }
    std::shared_ptr<QueueBotLink> botLink() const { return bot_.get(); }

    // Appends the files not already waiting or in work, in the given order
    // (one file given twice gives two items). Nothing is examined here.
    void add(const std::vector<std::filesystem::path>& files, const QueueItemOrigin& origin = QueueItemOrigin::local());
    // Downloads the link off the main queue, then adds the file with the
    // link's origin; `onAdded` gets the new item's id in the same main-queue
    // job that appends it. A failed download is logged and shown as a failed item.
    void addLink(const std::string& link, std::function<void(const platform::UUID&)> onAdded = {});
    // The rows of the state file whose files still exist, as waiting items.
    void restore();
    // Asks the running driver to stop and marks every unfinished item cancelled.
    void cancelAll();
    // Removes a finished item; a waiting or running one stays.
    void remove(const platform::UUID& id);
    void clearFinished();
    void pause();
    void resume();
    // A new state for an item: ignored for an unknown item, and `running` is
    // ignored once the item has finished.
    void update(const platform::UUID& id, const QueueItemState& state);
    // The item's text is ready: stores the results, marks it done, hands it to
    // the bot unless speakers are still to come. Nothing when the item is gone.
    void finish(const platform::UUID& id, Transcript transcript, std::optional<platform::UUID> recordID,
                std::vector<std::filesystem::path> exported, bool wantsSpeakers);

    // For the speaker pass: the item no longer waits for speakers and is done (nothing is delivered).
    void clearSpeakerWish(const platform::UUID& id);
    // For the driver: the run is over.
    void endRun();
    // Writes the state file and tells the observer.
    void persistAndNotify();

private:
    explicit ProcessingQueue(Dependencies dependencies);

    void persist();
    void notify();
    void startIfNeeded();
    void reportLinkFailure(const std::string& link, const std::string& reason);
    QueueItem* find(const platform::UUID& id);

    Dependencies dependencies_;
    std::vector<QueueItem> items_;
    platform::WeakObserver<ProcessingQueueObserver> observer_;
    platform::WeakObserver<QueueBotLink> bot_;
    std::optional<std::filesystem::path> outputDirectory_;
    std::optional<std::stop_source> run_;
    bool isRunning_ = false;
    bool isPaused_ = false;
};

}  // namespace lorvane

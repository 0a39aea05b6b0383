#pragma once

#include "LorvaneCore/PostProcessing/PostProcessingDelivery.h"
#include "LorvaneCore/Queue/QueueBotLink.h"
#include "LorvaneCore/Telegram/BotFileFormat.h"
#include "LorvaneCore/Telegram/TelegramBotObserver.h"
#include "LorvaneCore/Telegram/TelegramBotQueue.h"
#include "LorvaneCore/Telegram/TelegramBotState.h"
#include "LorvaneCore/Telegram/TelegramClient.h"
#include "LorvaneCore/Telegram/TelegramError.h"
#include "LorvaneCore/Telegram/WantedText.h"
#include "Platform/Concurrency/ObserverList.h"
#include "Platform/UUID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
class Task;
}

namespace lorvane {

class Settings;
class TranscriptStore;
class PostProcessingQueue;
class PostProcessingPersistence;
class ProcessingQueue;
struct TranscriptRecord;

// The program's one Telegram bot. It long-polls the Bot API, serves the chats
// the owner allowed (strangers get an access request), takes recordings and
// links into the processing queue, reports each item's progress in a status
// message and sends the texts a chat asks for as documents.
//
// Everything below is called on the main queue, where the bot's state lives.
// The polling loop is a chain of main-queue jobs; each long poll and each pause
// runs on a platform::Task of the run, the other Bot API calls on the task
// pool with the run's stop token, and their results come back to the main queue.
class TelegramBot : public PostProcessingDelivery,
                    public QueueBotLink,
                    public std::enable_shared_from_this<TelegramBot> {
public:
    // A pause of so many seconds that a stop ends early; returns whether it slept the whole time.
    using Sleeper = std::function<bool(double seconds, std::stop_token stop)>;

    struct PendingChat {
        std::int64_t id = 0;
        std::string name;
        friend bool operator==(const PendingChat&, const PendingChat&) = default;
    };
    struct TrackedItem {
        std::int64_t chatID = 0;
        std::int64_t messageID = 0;  // 0 when the status could not be sent
        friend bool operator==(const TrackedItem&, const TrackedItem&) = default;
    };
    struct AwaitingDelivery {
        std::int64_t chatID = 0;
        WantedText wanted = WantedText::summary;
        std::optional<std::int64_t> status;
        friend bool operator==(const AwaitingDelivery&, const AwaitingDelivery&) = default;
    };

    // Over these; install it in the post-processing queue with `create`.
    TelegramBot(Settings& settings, TranscriptStore& store, PostProcessingQueue& postProcessing,
                PostProcessingPersistence& persistence);
    ~TelegramBot() override;
    TelegramBot(const TelegramBot&) = delete;
    TelegramBot& operator=(const TelegramBot&) = delete;

    // A bot that is the post-processing queue's delivery.
    static std::shared_ptr<TelegramBot> create(Settings& settings, TranscriptStore& store,
                                               PostProcessingQueue& postProcessing,
                                               PostProcessingPersistence& persistence);
    // Over the shared settings, library and post-processing queue; never released.
    static TelegramBot& shared();

    // --- Life and access ---

    // Keeps the queue that recordings and links from chats go into.
    void start(std::shared_ptr<TelegramBotQueue> queue);
    // The same over the processing queue, which then reports its items to this bot.
    void start(const std::shared_ptr<ProcessingQueue>& queue);
    void stop();
    const TelegramBotState& state() const { return state_; }
    const std::vector<PendingChat>& pendingChats() const { return pendingChats_; }
    void setObserver(const std::shared_ptr<TelegramBotObserver>& observer) { observer_.set(observer); }
    // Tests pause at once; the default sleeps, woken by a stop.
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // What a start connects with: the token, "telegramBaseURL" ("" for the
    // default), and a proxy only with a host and a port of at least 1.
    TelegramConfiguration configuration();
    // Tests shorten the client's time limits.
    void setClientTimeouts(TelegramClient::Timeouts timeouts) { timeouts_ = timeouts; }

    void allow(std::int64_t chatID);
    void deny(std::int64_t chatID);
    void makeOwner(std::int64_t chatID);
    // The connection check and a file for the owner; `done` gets the failure
    // (none on success) on the main queue.
    using Completion = std::function<void(std::optional<TelegramError>)>;
    void sendTestMessage(Completion done);
    void sendDocumentToOwner(const std::filesystem::path& file, const std::string& caption, Completion done);

    // --- The processing queue's side ---

    bool isTracking(const QueueItem& item) override { return tracked_.contains(item.id); }
    void reportProgress(const std::string& text, const QueueItem& item) override;
    void reportFailure(const std::string& text, const QueueItem& item) override;
    void deliver(const QueueItem& item) override;

    // --- The post-processing queue's side ---

    std::vector<PersistedPostProcessing::Awaiting> persistedAwaiting() override;
    void deliverPostProcessed(const TranscriptRecord& record, const PostProcessingKind& kind) override;

    // --- Tables, readable for the interface and tests ---

    const std::map<platform::UUID, TrackedItem>& tracked() const { return tracked_; }
    const std::map<platform::UUID, WantedText>& wanted() const { return wanted_; }
    const std::map<platform::UUID, AwaitingDelivery>& awaiting() const { return awaiting_; }
    BotFileFormat lastFormat() const { return lastFormat_; }

private:
    struct Run;
    using Done = std::function<void()>;

    // Lifecycle and polling (TelegramBot.cpp).
    void setState(TelegramBotState state);
    void notifyObserver();
    void adoptSoleAllowedChatAsOwner();
    void identify(const std::shared_ptr<Run>& run);
    void pollNext(const std::shared_ptr<Run>& run);
    void handleBatch(const std::shared_ptr<Run>& run, std::vector<TelegramUpdate> updates, std::size_t index);
    void pauseThenPoll(const std::shared_ptr<Run>& run, double seconds);
    bool isCurrent(const std::shared_ptr<Run>& run) const;
    template <class Work, class Then>
    void onRunTask(const std::shared_ptr<Run>& run, Work work, Then then);
    void greetStranger(const TelegramUpdate::Message& message, Done done);
    void sendFromOwnerTools(std::int64_t chatID, std::string text);

    // Conversation (TelegramBotConversation.cpp).
    void handle(const TelegramUpdate& update, Done done);
    void handleCallback(const TelegramUpdate::CallbackQuery& callback, Done done);
    bool isAllowed(std::int64_t chatID) const;

    // Intake (TelegramBotIntake.cpp).
    void accept(const TelegramUpdate::Attachment& attachment, const TelegramUpdate::Message& message, Done done);
    void acceptLink(const std::string& link, std::int64_t chatID, Done done);

    // Delivery (TelegramBotDelivery.cpp).
    void sendText(WantedText wanted, const platform::UUID& recordID, std::int64_t chatID,
                  std::optional<std::int64_t> status, Done done);
    void deliverDocument(WantedText wanted, const TranscriptRecord& record, std::int64_t chatID,
                         std::optional<BotFileFormat> format, std::optional<std::int64_t> status, Done done);
    void deliverAwaitingReadyNow();
    // Reads the records on the task pool (none for one missing or unreadable)
    // and hands them to `then` on the main queue while the bot lives.
    void loadRecords(std::vector<platform::UUID> ids,
                     std::function<void(std::vector<std::optional<TranscriptRecord>>)> then);
    void restoreAwaiting();
    // Edits the status when there is one, else sends a new message; errors are ignored.
    void say(std::int64_t chatID, std::optional<std::int64_t> status, const std::string& text, Done done);

    // Runs `work` with the client on the task pool under the run's stop token;
    // `then` gets its result back on the main queue while the bot lives.
    template <class Work, class Then>
    void inBackground(Work work, Then then);
    void inBackground(std::function<void(const TelegramClient&, std::stop_token)> work, Done then = {});

    InterfaceLanguage language() const;

    Settings& settings_;
    TranscriptStore& store_;
    PostProcessingQueue& postProcessing_;
    PostProcessingPersistence& persistence_;
    Sleeper sleeper_;
    std::optional<TelegramClient::Timeouts> timeouts_;

    TelegramBotState state_;
    std::vector<PendingChat> pendingChats_;
    platform::WeakObserver<TelegramBotObserver> observer_;
    std::shared_ptr<Run> run_;
    std::shared_ptr<const TelegramClient> client_;
    std::shared_ptr<TelegramBotQueue> queue_;

    std::map<platform::UUID, TrackedItem> tracked_;
    std::map<platform::UUID, WantedText> wanted_;
    std::map<platform::UUID, AwaitingDelivery> awaiting_;
    BotFileFormat lastFormat_ = BotFileFormat::markdown;
};

}  // namespace lorvane

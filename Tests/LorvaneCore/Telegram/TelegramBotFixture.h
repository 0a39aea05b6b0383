#pragma once

#include "BotAPIServer/BotAPIServer.h"
#include "LLM/LLMTestSupport.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/ApplicationStoresTest.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lorvane::testing {

// The processing queue as the bot sees it, recording what goes in.
class RecordingBotQueue : public TelegramBotQueue {
public:
    struct AddedFile {
        std::filesystem::path file;
        std::optional<std::string> sender;
        platform::UUID id;
    };
    std::vector<AddedFile> files;
    std::vector<std::pair<std::string, platform::UUID>> links;
    std::optional<platform::UUID> last;

    void add(const std::vector<std::filesystem::path>& added, const std::optional<std::string>& sender) override {
        for (const auto& file : added) {
            files.push_back({file, sender, platform::UUID::random()});
            last = files.back().id;
        }
    }
    void add(const std::string& link, std::function<void(const platform::UUID&)> onAdded) override {
        links.emplace_back(link, platform::UUID::random());
        last = links.back().second;
        if (onAdded) onAdded(*last);
    }
    std::optional<platform::UUID> lastItemID() const override { return last; }
};

class RecordingBotObserver : public TelegramBotObserver {
public:
    std::vector<TelegramBotState> states;  // the state at each call
    void telegramBotDidChange(TelegramBot& bot) override { states.push_back(bot.state()); }
};

inline nlohmann::json bodyOf(const BotAPIServer::RecordedRequest& request) {
    return nlohmann::json::parse(request.body);
}

// A text message update ("from" with a user name when one is given).
inline std::string textUpdate(std::int64_t id, std::int64_t chat, const std::string& text,
                              const std::optional<std::string>& userName = "alice") {
    nlohmann::json message = {{"message_id", 100 + id}, {"chat", {{"id", chat}}}, {"text", text}};
    if (userName) message["from"] = {{"id", chat}, {"username", *userName}};
    return nlohmann::json{{"update_id", id}, {"message", message}}.dump();
}

inline std::string callbackUpdate(std::int64_t id, std::int64_t chat, const std::string& data,
                                  std::int64_t messageID = 500) {
    return nlohmann::json{{"update_id", id},
                          {"callback_query",
                           {{"id", "cb" + std::to_string(id)},
                            {"data", data},
                            {"message", {{"message_id", messageID}, {"chat", {{"id", chat}}}}}}}}
        .dump();
}

inline std::string batch(const std::vector<std::string>& updates) {
    std::string joined = "[";
    for (const auto& update : updates) joined += (joined.size() > 1 ? "," : "") + update;
    return joined + "]";
}

// A queue item as the processing queue hands it over when it is done.
inline QueueItem finishedItem(const platform::UUID& id, std::optional<Transcript> transcript,
                              std::optional<platform::UUID> recordID) {
    QueueItem item;
    item.id = id;
    item.transcript = std::move(transcript);
    item.recordID = recordID;
    return item;
}

// A 75-second transcript of 180 words ("слово1" …), with a structured
// summary and a readable version when asked.
Transcript statisticsTranscript(bool withSummary, bool withReadable, std::size_t words = 180);

// A bot over its own settings, library and post-processing queue, talking to a
// fake Bot API server whose polls are held until the bot stops. The pauses
// are recorded and return at once.
class TelegramBotTest : public ApplicationStoresTest {
protected:
    static constexpr const char* token = "4242:TOKEN-secret";
    static constexpr std::int64_t alice = 5;

    PostProcessingQueue postProcessing{settings, store, templates, persistence};
    BotAPIServer server;
    std::shared_ptr<RecordingBotQueue> queueDouble = std::make_shared<RecordingBotQueue>();
    RecordingBotQueue& queue = *queueDouble;
    std::shared_ptr<RecordingBotObserver> observer = std::make_shared<RecordingBotObserver>();
    std::mutex pausesMutex;
    std::vector<double> pauses;
    std::shared_ptr<TelegramBot> bot;

    void SetUp() override;
    void TearDown() override;

    // Pumps the main queue until `done` holds (10 s at most).
    bool pumpUntil(const std::function<bool()>& done);
    // Lets the posted work run for a moment.
    void settle();
    // Starts the bot and waits until it runs with the user name "tb".
    void startRunning();
    // The next poll answers these updates; later polls are held.
    void nextPoll(const std::vector<std::string>& updates);
    // Ends the poll held now and answers these updates to the next one.
    void sendUpdates(const std::vector<std::string>& updates);
    bool waitForCalls(const std::string& method, std::size_t count);
    std::vector<std::string> textsOf(const std::string& method);
    std::vector<double> recordedPauses();
    TranscriptRecord storeRecord(bool withSummary, bool withReadable);
};

}  // namespace lorvane::testing

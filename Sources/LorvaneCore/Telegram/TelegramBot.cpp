/*
 * Runs the bot's long-poll loop and its chat access control. start creates a Run with its own
 * client and stop source; identify fetches the bot's name, then pollNext, handleBatch and
 * pauseThenPoll hand off to one another. Each step does its blocking work on the run's task and
 * its continuation on the main queue. Continuations check isCurrent, so a stopped or replaced run
 * goes quiet. The update offset is kept in the Run and in settings and advances only after an
 * update's handler finishes; unknown chats wait in pendingChats_ until allow or deny.
 */
#include "LorvaneCore/Telegram/TelegramBot.h"

#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/Detail/TelegramBotRun.h"
#include "LorvaneCore/Telegram/ProcessingQueueForBot.h"
#include "LorvaneCore/Text/OneLineText.h"
#include "Platform/Concurrency/InterruptibleSleep.h"

#include <algorithm>

namespace lorvane {

namespace {

// After a conflict, polling resumes after this pause and the failure counter is left as it is.
constexpr double conflictPauseSeconds = 15;
// Transport failures are logged once, on the third in a row; a successful identify or a finished
// batch resets the count.
constexpr int failuresBeforeLogLine = 3;

// 2, 4, 8, 16, 32, then 60 seconds.
double backOffSeconds(int failures) { return std::min(static_cast<double>(1 << std::min(failures, 6)), 60.0); }

}  // namespace

// The four references are held, not owned, so those objects must outlive the bot.
TelegramBot::TelegramBot(Settings& settings, TranscriptStore& store, PostProcessingQueue& postProcessing,
                         PostProcessingPersistence& persistence)
    : settings_(settings),
      store_(store),
      postProcessing_(postProcessing),
      persistence_(persistence),
      sleeper_(platform::sleepUnlessStopped) {}

// Unlike stop, the destructor waits for the run's task on the calling thread and returns once the
// stopped task ends.
TelegramBot::~TelegramBot() {
    if (!run_) return;
    run_->stop.request_stop();
    if (run_->task) run_->task->wait();
}

std::shared_ptr<TelegramBot> TelegramBot::create(Settings& settings, TranscriptStore& store,
                                                 PostProcessingQueue& postProcessing,
                                                 PostProcessingPersistence& persistence) {
    // Construct through create or another shared_ptr, since the bot relies on shared_from_this and
    // weak_from_this. Here the new bot is also registered as the post-processing delivery target.
    auto bot = std::make_shared<TelegramBot>(settings, store, postProcessing, persistence);
    postProcessing.setDelivery(bot);
    return bot;
}

TelegramBot& TelegramBot::shared() {
    // The heap-held shared_ptr is never deleted, so the shared bot lives until the process ends.
    static const auto bot =
        new std::shared_ptr<TelegramBot>(create(Settings::shared(), TranscriptStore::shared(),
                                                PostProcessingQueue::shared(), PostProcessingPersistence::shared()));
    return **bot;
}

InterfaceLanguage TelegramBot::language() const { return settings_.interfaceLanguage(); }

// --- State ---

void TelegramBot::setState(TelegramBotState state) {
    // An equal state returns early, so the observer hears only real changes.
    if (state == state_) return;
    state_ = std::move(state);
    notifyObserver();
}

void TelegramBot::notifyObserver() {
    if (auto observer = observer_.get()) observer->telegramBotDidChange(*this);
}

bool TelegramBot::isCurrent(const std::shared_ptr<Run>& run) const {
    // A run is current only if it is still run_ and not stopped. After stop, run_ is reset; after
    // a restart it holds a new Run, so old continuations see false either way.
    return run != nullptr && run == run_ && !run->stop.stop_requested();
}

TelegramConfiguration TelegramBot::configuration() {
    const std::string host = settings_.telegramProxyHost();
    const std::int64_t port = settings_.telegramProxyPort();
    std::optional<std::string> proxyHost;
    std::optional<int> proxyPort;
    // A proxy is used only with a non-empty host and a port from 1 to 65535; port 0, for example,
    // means a direct connection even when a host is set.
    if (!host.empty() && port >= 1 && port <= 65535) {
        proxyHost = host;
        proxyPort = static_cast<int>(port);
    }
    // A missing token becomes an empty string here; start refuses that case before it builds a
    // client.
    return TelegramConfiguration(settings_.telegramToken().value_or(""), settings_.telegramBaseURL(), proxyHost,
                                 proxyPort);
}

// --- Start and stop ---

void TelegramBot::start(const std::shared_ptr<ProcessingQueue>& queue) {
    // The queue gets a link back to the bot before it is wrapped for the bot's use.
    queue->setBotLink(shared_from_this());
    start(std::make_shared<ProcessingQueueForBot>(queue));
}

void TelegramBot::start(std::shared_ptr<TelegramBotQueue> queue) {
    // run_ stays set after a failed identify or an unauthorized token, so a new start needs stop
    // first.
    if (run_) return;
    const auto token = settings_.telegramToken();
    // Without a token only the state changes, and the queue is not stored.
    if (!token || token->empty()) {
        setState(TelegramBotState::failed("Не задан токен бота"));
        return;
    }
    queue_ = std::move(queue);
    adoptSoleAllowedChatAsOwner();
    restoreAwaiting();
    auto run = std::make_shared<Run>();
    // Custom timeouts are used when timeouts_ is set; otherwise the client's defaults apply.
    run->client = timeouts_ ? std::make_shared<const TelegramClient>(configuration(), *timeouts_)
                            : std::make_shared<const TelegramClient>(configuration());
    run_ = run;
    client_ = run->client;
    setState(TelegramBotState::connecting());
    // The state stays connecting until identify's answer arrives.
    identify(run);
}

void TelegramBot::stop() {
    if (run_) {
        run_->stop.request_stop();
        // The task ends within moments of the stop; it is joined off the main queue.
        if (auto task = std::move(run_->task))
            platform::TaskPool::shared().post([task](std::stop_token) { task->wait(); });
    }
    // Resetting run_ makes every pending continuation of the old run fail isCurrent.
    run_.reset();
    client_.reset();
    setState(TelegramBotState::stopped());
}

// Runs `work` on the run's own task (a long poll or a pause must not hold a
// pool worker) and hands its result to `then` on the main queue, unless the
// run was stopped or replaced meanwhile.
template <class Work, class Then>
void TelegramBot::onRunTask(const std::shared_ptr<Run>& run, Work work, Then then) {
    // Weak pointers keep a queued continuation from holding the bot or the run alive; if either is
    // gone, then is skipped.
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    std::weak_ptr<Run> weakRun = run;
    auto client = run->client;
    auto stop = run->stop.get_token();
    // The previous task posted the job that called this and has returned, so
    // dropping it joins at once.
    run->task = std::make_shared<platform::Task>([weak, weakRun, client, stop, work, then](std::stop_token) {
        // work blocks on this task, and its result is copied into the closure that runs on the
        // main queue.
        auto result = work(*client, stop);
        platform::postToMain([weak, weakRun, then, result]() {
            auto bot = weak.lock();
            auto run = weakRun.lock();
            // A live run may already be stopped, so each then checks isCurrent itself.
            if (bot && run) then(*bot, run, result);
        });
    });
}

void TelegramBot::identify(const std::shared_ptr<Run>& run) {
    onRunTask(
        run,
        [](const TelegramClient& client, std::stop_token stop) {
            return telegramOutcome([&] { return client.me(stop); });
        },
        [](TelegramBot& bot, const std::shared_ptr<Run>& run, const TelegramOutcome<std::string>& outcome) {
            if (!bot.isCurrent(run)) return;
            if (outcome.error) {
                const std::string description = outcome.error->what();
                log("Телеграм: подключиться не вышло — " + description);
                bot.setState(TelegramBotState::failed(description));
                return;
            }
            run->userName = *outcome.value;
            bot.setState(TelegramBotState::running(run->userName));
            log("Телеграм: бот @" + run->userName + " на связи");
            // Polling starts from the stored offset, so updates confirmed in an earlier run are
            // not fetched again.
            run->offset = bot.settings_.telegramUpdateOffset();
            run->failures = 0;
            // Deliveries waiting from before are sent before the first poll.
            bot.deliverAwaitingReadyNow();
            bot.pollNext(run);
        });
}

void TelegramBot::pollNext(const std::shared_ptr<Run>& run) {
    if (!isCurrent(run)) return;
    onRunTask(
        run,
        [offset = run->offset](const TelegramClient& client, std::stop_token stop) {
            return telegramOutcome([&] { return client.updates(offset, stop); });
        },
        [](TelegramBot& bot, const std::shared_ptr<Run>& run,
           const TelegramOutcome<std::vector<TelegramUpdate>>& outcome) {
            if (!bot.isCurrent(run)) return;
            if (outcome.value) {
                // A successful poll after a conflict sets the state back to running.
                if (bot.state_.kind == TelegramBotState::Kind::conflict)
                    bot.setState(TelegramBotState::running(run->userName));
                bot.handleBatch(run, *outcome.value, 0);
                return;
            }
            switch (outcome.error->kind()) {
                case TelegramError::Kind::conflict:
                    if (bot.state_.kind != TelegramBotState::Kind::conflict) {
                        bot.setState(TelegramBotState::conflict());
                        log("Телеграм: тот же токен опрашивается на другой машине");
                    }
                    bot.pauseThenPoll(run, conflictPauseSeconds);
                    return;
                case TelegramError::Kind::unauthorized:
                    // No further poll is scheduled, so the loop ends while run_ stays in place.
                    bot.setState(TelegramBotState::failed("Токен бота не подошёл"));
                    return;
                default:
                    // The third failure in a row logs and waits 8 seconds; the sixth and later
                    // wait 60.
                    run->failures += 1;
                    if (run->failures == failuresBeforeLogLine)
                        log(std::string("Телеграм: связь не восстанавливается — ") + outcome.error->what());
                    bot.pauseThenPoll(run, backOffSeconds(run->failures));
                    return;
            }
        });
}

// Each update is handed over only while no stop is requested, and the offset
// is stored once its handler has run to its end with the run still going, so
// a stop in mid-batch leaves the rest to be fetched again at the next start.
void TelegramBot::handleBatch(const std::shared_ptr<Run>& run, std::vector<TelegramUpdate> updates, std::size_t index) {
    if (!isCurrent(run)) return;
    if (index == updates.size()) {
        run->failures = 0;
        pollNext(run);
        return;
    }
    // The update is copied because updates is moved into the callback in the same call.
    const TelegramUpdate update = updates[index];
    // The offset never moves back: with offset 100, update 99 keeps 100, while update 105 gives
    // 106.
    const std::int64_t next = std::max(run->offset, update.id + 1);
    std::weak_ptr<TelegramBot> weak = weak_from_this();
    handle(update, [weak, run, updates = std::move(updates), index, next]() mutable {
        auto bot = weak.lock();
        // If the run stopped while the handler ran, the offset is not stored and the update is
        // fetched again later.
        if (!bot || !bot->isCurrent(run)) return;
        run->offset = next;
        // The offset is saved after every update, not once per batch.
        bot->settings_.setTelegramUpdateOffset(next);
        bot->handleBatch(run, std::move(updates), index + 1);
    });
}

void TelegramBot::pauseThenPoll(const std::shared_ptr<Run>& run, double seconds) {
    onRunTask(
        run,
        [sleeper = sleeper_, seconds](const TelegramClient&, std::stop_token stop) { return sleeper(seconds, stop); },
        [](TelegramBot& bot, const std::shared_ptr<Run>& run, bool) { bot.pollNext(run); });
}

// --- Access ---

void TelegramBot::adoptSoleAllowedChatAsOwner() {
    const auto allowed = settings_.telegramAllowedChats();
    // An owner is set only when none exists yet (0 means none) and exactly one chat is allowed.
    if (settings_.telegramOwnerChatID() != 0 || allowed.size() != 1) return;
    settings_.setTelegramOwnerChatID(allowed.front());
    log("Телеграм: владельцем записан единственный разрешённый чат " + std::to_string(allowed.front()));
}

bool TelegramBot::isAllowed(std::int64_t chatID) const {
    const auto allowed = settings_.telegramAllowedChats();
    // The list is read from settings on each call, so changes apply at once.
    return std::find(allowed.begin(), allowed.end(), chatID) != allowed.end();
}

void TelegramBot::greetStranger(const TelegramUpdate::Message& message, Done done) {
    const std::int64_t chatID = message.chatID;
    // A repeat message from a waiting chat is not listed or logged again, but the reply is sent
    // each time.
    const bool pending = std::any_of(pendingChats_.begin(), pendingChats_.end(),
                                     [&](const PendingChat& chat) { return chat.id == chatID; });
    if (!pending) {
        // The sender chose the name: it is shown and logged as one bounded line.
        pendingChats_.push_back({chatID, message.userName ? oneLineText(*message.userName)
                                                          : localizedText("без имени", "no name", language())});
        notifyObserver();
        log("Телеграм: пишет " + (message.userName ? oneLineText(*message.userName) : "кто-то") + " (" +
            std::to_string(chatID) + ") — ждёт разрешения");
    }
    const std::string reply = localizedText(
        "Запрос отправлен владельцу. Как только он разрешит, присылайте голосовые — я верну текст.",
        "Your request went to the owner. Once they approve it, send voice messages and I’ll send the text back.",
        language());
    // The send's outcome is discarded. With no client, inBackground returns at once and done is
    // not called.
    inBackground(
        [chatID, reply](const TelegramClient& client, std::stop_token stop) {
            telegramOutcome([&] { return client.send(chatID, reply, std::nullopt, stop); });
        },
        std::move(done));
}

void TelegramBot::sendFromOwnerTools(std::int64_t chatID, std::string text) {
    // The send's outcome is discarded.
    inBackground([chatID, text](const TelegramClient& client, std::stop_token stop) {
        telegramOutcome([&] { return client.send(chatID, text, std::nullopt, stop); });
    });
}

void TelegramBot::allow(std::int64_t chatID) {
    auto pending = std::find_if(pendingChats_.begin(), pendingChats_.end(),
                                [&](const PendingChat& chat) { return chat.id == chatID; });
    // A chat allowed again without a request (made owner, say) keeps the name it has.
    const std::string name = pending != pendingChats_.end()
                                 ? pending->name
                                 : settings_.telegramPeerName(chatID).value_or("id " + std::to_string(chatID));
    auto allowed = settings_.telegramAllowedChats();
    // A chat already allowed is not added twice.
    if (std::find(allowed.begin(), allowed.end(), chatID) == allowed.end()) {
        allowed.push_back(chatID);
        settings_.setTelegramAllowedChats(allowed);
    }
    settings_.rememberTelegramPeer(chatID, name);
    std::erase_if(pendingChats_, [&](const PendingChat& chat) { return chat.id == chatID; });
    notifyObserver();
    sendFromOwnerTools(chatID, "Доступ открыт. Пришлите голосовое, аудио или видео — расшифрую и верну текст.");
}

void TelegramBot::deny(std::int64_t chatID) {
    // Deny only drops the request; an already allowed chat stays allowed.
    std::erase_if(pendingChats_, [&](const PendingChat& chat) { return chat.id == chatID; });
    notifyObserver();
    sendFromOwnerTools(chatID, "Владелец не открыл доступ. Обратитесь к нему напрямую.");
}

void TelegramBot::makeOwner(std::int64_t chatID) {
    // The owner id is set first; allow then lists the chat, remembers it and greets it.
    settings_.setTelegramOwnerChatID(chatID);
    allow(chatID);
}

// --- Owner tools ---

void TelegramBot::sendTestMessage(Completion done) {
    const std::int64_t owner = settings_.telegramOwnerChatID();
    // With no owner, done is called at once on the calling thread with an httpError of status 0.
    if (owner == 0) {
        done(TelegramError::httpError(0, localizedText("Владелец не назначен — отправлять некому",
                                                       "No owner set — there’s nobody to send to", language())));
        return;
    }
    // This also works while the bot is stopped, through a fresh client built from the current
    // settings.
    auto client = client_ ? client_ : std::make_shared<const TelegramClient>(configuration());
    const std::string text = localizedText("Проверка связи: «Лорвейн» на связи и сообщения доходят.",
                                           "Connection check: Lorvane is online and messages get through.", language());
    platform::TaskPool::shared().post([client, owner, text, done](std::stop_token stop) {
        auto outcome = telegramOutcome([&] { return client->send(owner, text, std::nullopt, stop); });
        // done is posted to the main queue with the error, or nullopt on success, even if the bot
        // is gone by then.
        platform::postToMain([done, error = outcome.error] { done(error); });
    });
}

void TelegramBot::sendDocumentToOwner(const std::filesystem::path& file, const std::string& caption, Completion done) {
    const std::int64_t owner = settings_.telegramOwnerChatID();
    // Unlike sendTestMessage, this needs a running client.
    if (owner == 0 || !client_) {
        done(TelegramError::httpError(0, "Бот не привязан: отправлять некому"));
        return;
    }
    inBackground(
        [owner, file, caption](const TelegramClient& client, std::stop_token stop) {
            return telegramOutcome([&] {
                client.sendDocument(owner, file, caption, std::nullopt, stop);
                // true gives the outcome a value type; only its error is passed on.
                return true;
            });
        },
        [done](const TelegramOutcome<bool>& outcome) { done(outcome.error); });
}

void TelegramBot::inBackground(std::function<void(const TelegramClient&, std::stop_token)> work, Done then) {
    // The explicit template arguments pick the template, not this overload, so the call does not
    // recurse.
    inBackground<decltype(work), Done>(std::move(work), std::move(then));
}

}  // namespace lorvane

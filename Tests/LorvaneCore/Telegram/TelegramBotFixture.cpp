/*
 * Prepares each Telegram bot test. The settings point the bot at a local fake Bot API server that
 * answers getMe with the user name "tb" and holds every getUpdates until the server releases it.
 * The bot's sleeper records each pause and returns at once. The helpers pump the main run loop,
 * queue poll answers and read back what the server received, so a test drives the bot by releasing
 * held polls with fresh update batches. TearDown stops the bot before cancelling post-processing
 * and draining the run loop, so no posted work outlives the bot.
 */
#include "Telegram/TelegramBotFixture.h"

#include "Export/ExportFixtures.h"
#include "LorvaneCore/Import/MediaImport.h"

namespace lorvane::testing {

using Reply = BotAPIServer::Reply;

Transcript statisticsTranscript(bool withSummary, bool withReadable, std::size_t count) {
    std::vector<TranscriptWord> words;
    for (std::size_t index = 0; index < count; ++index) {
        // Starts are spread evenly over the 75 seconds: with 180 words, index 90 starts at 75 × 90
        // / 180 = 37.5 s and ends 0.2 s later.
        const double start = 75.0 * static_cast<double>(index) / static_cast<double>(count);
        words.push_back(TranscriptWord{"слово" + std::to_string(index + 1), start, start + 0.2, 1.0});
    }
    std::optional<StructuredSummary> summary;
    if (withSummary) summary = richSummary();
    std::optional<ReadableVersion> readable;
    if (withReadable) readable = ReadableVersion{"Читаемая версия текста.", "model", 1, {}, 0};
    return Transcript("talk.m4a", 75.0, TranscriptionLanguage::russian, std::chrono::system_clock::now(), 10, 5,
                      std::move(words), {}, {}, {}, {}, {}, std::nullopt, summary, readable);
}

void TelegramBotTest::SetUp() {
    // Downloads and documents of earlier tests of this process are not this test's.
    std::error_code ignored;
    // The error_code overload keeps a missing folder from throwing.
    std::filesystem::remove_all(MediaImport::temporaryDirectory(), ignored);
    settings.setTelegramToken(std::string(token));
    settings.setTelegramBaseURL(server.baseURL());
    server.replyAlways("getMe", Reply::ok(R"({"id": 1, "is_bot": true, "username": "tb"})"));
    Reply held = Reply::ok("[]");
    held.held = true;
    server.replyAlways("getUpdates", held);
    bot = TelegramBot::create(settings, store, postProcessing, persistence);
    bot->setObserver(observer);
    // The pause is only recorded; the result tells the bot whether to go on, which is false once a
    // stop is requested.
    bot->setSleeper([this](double seconds, std::stop_token stop) {
        std::lock_guard lock(pausesMutex);
        pauses.push_back(seconds);
        return !stop.stop_requested();
    });
}

void TelegramBotTest::TearDown() {
    bot->stop();
    postProcessing.cancelAll();
    settle();
    // Waits up to 10 s for the cancelled post-processing to wind down before the bot is released;
    // the final drain runs whatever that posted.
    platform::defaultRunLoopMainQueue().runUntil([&] { return !postProcessing.isRunning(); }, std::chrono::seconds(10));
    bot.reset();
    platform::defaultRunLoopMainQueue().drain();
}

bool TelegramBotTest::pumpUntil(const std::function<bool()>& done) {
    return platform::defaultRunLoopMainQueue().runUntil(done, std::chrono::seconds(10));
}

void TelegramBotTest::settle() { platform::defaultRunLoopMainQueue().runFor(std::chrono::milliseconds(300)); }

void TelegramBotTest::startRunning() {
    bot->start(queueDouble);
    ASSERT_TRUE(pumpUntil([&] { return bot->state() == TelegramBotState::running("tb"); }));
}

void TelegramBotTest::nextPoll(const std::vector<std::string>& updates) {
    server.replyOnce("getUpdates", Reply::ok(batch(updates)));
}

void TelegramBotTest::sendUpdates(const std::vector<std::string>& updates) {
    const auto polls = server.calls("getUpdates").size();
    // With no poll seen yet this waits for the first one; otherwise the count is already reached,
    // and the latest poll is the one released below.
    ASSERT_TRUE(pumpUntil([&] { return server.calls("getUpdates").size() >= std::max<std::size_t>(polls, 1); }));
    nextPoll(updates);
    server.release();
}

bool TelegramBotTest::waitForCalls(const std::string& method, std::size_t count) {
    return pumpUntil([&] { return server.calls(method).size() >= count; });
}

std::vector<std::string> TelegramBotTest::textsOf(const std::string& method) {
    std::vector<std::string> texts;
    for (const auto& call : server.calls(method)) texts.push_back(bodyOf(call).value("text", ""));
    return texts;
}

std::vector<double> TelegramBotTest::recordedPauses() {
    std::lock_guard lock(pausesMutex);
    return pauses;
}

TranscriptRecord TelegramBotTest::storeRecord(bool withSummary, bool withReadable) {
    return store.save(statisticsTranscript(withSummary, withReadable), std::nullopt, RecordOrigin::telegram);
}

}  // namespace lorvane::testing

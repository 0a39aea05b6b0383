/*
 * Tests PostProcessingQueue, which runs summary, polish and readable jobs one at a time on a
 * worker, against a FakeChatServer set up as the LLM endpoint. Each result is saved to the
 * TranscriptStore before the record is handed to the PostProcessingDelivery, and the observer is
 * told about every change in waiting jobs or busy state. The queue persists its jobs together with
 * the delivery's awaiting rows through PostProcessingPersistence, deletes the file once nothing is
 * left, and can restore jobs from it. Tests pump the main run loop until the worker stops. Further
 * tests cover duplicate jobs, failures, edits made during a run, cancellation, and choosing a
 * client per backend.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/FakeChatServer.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Polishing/TranscriptPolisher.h"
#include "LorvaneCore/PostProcessing/LLMClientForBackend.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/ApplicationStoresTest.h"
#include "Transcript/TranscriptFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::FakeChatServer;
using lorvane::testing::TemporaryFolder;
using ChatReply = FakeChatServer::Reply;

namespace {

class RecordingPostProcessingObserver : public PostProcessingObserver {
public:
    void postProcessingDidChange(PostProcessingQueue& queue) override {
        // Packs each notification into one number: for example, 11 means one job waiting while
        // another runs, and 1 means only the running job.
        calls.push_back(queue.jobs().size() * 10 + (queue.isBusy() ? 1 : 0));
    }
    std::vector<size_t> calls;  // jobs waiting × 10 + 1 while one runs
};

class RecordingDelivery : public PostProcessingDelivery {
public:
    struct Delivered {
        platform::UUID recordID;
        PostProcessingKind kind;
        std::string fileAtThatMoment;
    };
    std::function<std::filesystem::path(const platform::UUID&)> fileOf;
    std::vector<PersistedPostProcessing::Awaiting> rows;
    std::vector<Delivered> delivered;
    // When set, the delivery clears its rows and calls persist from inside the hand-off, to test
    // re-entry into the queue.
    PostProcessingQueue* persistInside = nullptr;

    std::vector<PersistedPostProcessing::Awaiting> persistedAwaiting() override { return rows; }
    void deliverPostProcessed(const TranscriptRecord& record, const PostProcessingKind& kind) override {
        // Reads the record's file at the moment of the hand-off, to show the store wrote the
        // result first.
        delivered.push_back({record.id, kind, lorvane::testing::readFile(fileOf(record.id))});
        if (persistInside) {
            rows.clear();
            persistInside->persist();
        }
    }
};

const char* const SUMMARY_ANSWER = R"({"overview": "Итог встречи", "speakers": {"S1": "Мария", "S2": "Иван"}})";

std::string systemOf(const FakeChatServer::Request& request) {
    return nlohmann::json::parse(request.body).at("messages").at(0).at("content");
}
std::string userOf(const FakeChatServer::Request& request) {
    return nlohmann::json::parse(request.body).at("messages").at(1).at("content");
}

// Answers summaries with SUMMARY_ANSWER and polish requests with every paragraph and a full stop.
ChatReply answerFor(const FakeChatServer::Request& request) {
    // Polish requests are told apart by their system prompt; every other request gets the summary
    // JSON.
    if (systemOf(request) != TranscriptPolisher::systemPrompt()) return ChatReply::content(SUMMARY_ANSWER);
    const std::string user = userOf(request);
    std::string answer;
    // Copies each "[[n]] text" block and adds a full stop. Moving past "\n\n" lands on the next
    // "[[", so "[[1]] a\n\n[[2]] b" becomes "[[1]] a.\n\n[[2]] b.\n\n".
    for (size_t at = user.find("[["); at != std::string::npos;) {
        const size_t next = user.find("\n\n[[", at);
        answer += user.substr(at, next == std::string::npos ? std::string::npos : next - at) + ".\n\n";
        at = next == std::string::npos ? next : next + 2;
    }
    return ChatReply::content(answer);
}

class PostProcessingQueueTest : public lorvane::testing::ApplicationStoresTest {
protected:
    FakeChatServer server;
    std::shared_ptr<RecordingPostProcessingObserver> observer = std::make_shared<RecordingPostProcessingObserver>();
    std::shared_ptr<RecordingDelivery> delivery = std::make_shared<RecordingDelivery>();
    std::unique_ptr<PostProcessingQueue> queue;
    std::filesystem::path stateFile = folder / "post-processing.json";

    void SetUp() override {
        // LLM use is enabled and the endpoint points at the fake server, so the default backend
        // reaches it.
        settings.setLLMEnabled(true);
        settings.setLLMEndpoint(server.endpoint());
        server.setResponder(answerFor);
        queue = std::make_unique<PostProcessingQueue>(settings, store, templates, persistence);
        queue->setObserver(observer);
        // Where the hand-off reads the stored record from, so the test can see what the store had
        // written.
        delivery->fileOf = [this](const platform::UUID& id) {
            return folder / "Transcripts" / (id.string() + ".json");
        };
        queue->setDelivery(delivery);
    }
    void TearDown() override {
        // Stops and waits for the worker before destroying the queue. The main queue is then
        // drained so nothing left on it runs afterwards.
        queue->cancelAll();
        waitUntilIdle();
        queue.reset();
        platform::defaultRunLoopMainQueue().drain();
    }

    // Runs the main queue until no job runs, however long that takes.
    void waitUntilIdle() {
        // Pumps the main run loop until isRunning is false, so the worker's steps can complete.
        platform::defaultRunLoopMainQueue().runUntil([&] { return !queue->isRunning(); });
    }

    // Each record's words are its own, so no answer comes from the process's response cache.
    TranscriptRecord storeRecord(Transcript::SpeakerNames names = {}) {
        // A random suffix makes each record's text unique, so a cached answer from another test
        // cannot be reused.
        const std::string unique = "слово" + platform::UUID::random().string().substr(0, 8);
        return store.save(lorvane::testing::transcriptOfParagraphs(
                              {{"S1", "доброе утро коллеги " + unique}, {"S2", "начнём с бюджета"}}, std::move(names)),
                          std::nullopt, RecordOrigin::local);
    }
    static PostProcessingJob summary(const platform::UUID& id, const std::string& templateID = "digest",
                                     LLMBackendChoice backend = LLMBackendChoice::defaultBackend) {
        return PostProcessingJob(id, PostProcessingKind::summary(templateID), backend);
    }
    static PostProcessingJob polish(const platform::UUID& id) {
        return PostProcessingJob(id, PostProcessingKind::polish(), LLMBackendChoice::defaultBackend);
    }
    nlohmann::json stateJSON() { return nlohmann::json::parse(lorvane::testing::readFile(stateFile)); }
};

}  // namespace

TEST_F(PostProcessingQueueTest, EnqueueRefusesTheSameWorkTwice) {
    // The record does not exist and the loop is never pumped, so the job only waits: the observer
    // sees 10, one job and not busy.
    const auto id = platform::UUID::random();
    queue->enqueue(summary(id));
    EXPECT_EQ(observer->calls, std::vector<size_t>{10});
    EXPECT_EQ(stateJSON()["jobs"].size(), 1u);
    // The file is removed, so any later write by a refused job would show.
    std::filesystem::remove(stateFile);

    queue->enqueue(summary(id));
    // Duplicates are judged by record and kind, including the template. A different backend alone
    // does not make a new job.
    queue->enqueue(summary(id, "digest", LLMBackendChoice::local));  // only the backend differs
    EXPECT_EQ(queue->jobs().size(), 1u);
    EXPECT_EQ(observer->calls.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "a refused job writes nothing";

    // A different template or a different kind counts as new work.
    queue->enqueue(summary(id, "meeting"));
    queue->enqueue(polish(id));
    EXPECT_EQ(queue->jobs().size(), 3u);
    EXPECT_EQ(stateJSON()["jobs"].size(), 3u);
}

TEST_F(PostProcessingQueueTest, RunsJobsOneAtATimeAndHandsOverEachStoredResult) {
    const TranscriptRecord first = storeRecord({{"S1", "Анна"}});
    const TranscriptRecord second = storeRecord();
    LogCapture log;
    queue->enqueue(summary(first.id));
    queue->enqueue(polish(second.id));
    waitUntilIdle();

    // At most one request was in flight at a time, so jobs ran one after another.
    EXPECT_EQ(server.maxInFlight(), 1);
    const auto summarised = store.record(first.id);
    ASSERT_TRUE(summarised->transcript.structuredSummary());
    EXPECT_EQ(summarised->transcript.structuredSummary()->overview, "Итог встречи");
    EXPECT_EQ(summarised->transcript.structuredSummary()->model, "deepseek-chat") << "llmModel's default";
    // The summary's names fill only S2; S1 keeps the name it was saved with.
    EXPECT_EQ(summarised->transcript.speakerNames(), (Transcript::SpeakerNames{{"S1", "Анна"}, {"S2", "Иван"}}))
        << "a found name only for a speaker without one";
    const auto polished = store.record(second.id);
    ASSERT_EQ(polished->transcript.polished().size(), 2u);
    EXPECT_TRUE(polished->transcript.polished()[0].text.starts_with("доброе утро коллеги "));
    EXPECT_TRUE(polished->transcript.polished()[0].text.ends_with("."));
    EXPECT_EQ(polished->transcript.polished()[0].model, "deepseek-chat");

    ASSERT_EQ(delivery->delivered.size(), 2u);
    EXPECT_EQ(delivery->delivered[0].recordID, first.id);
    EXPECT_EQ(delivery->delivered[0].kind, PostProcessingKind::summary("digest"));
    EXPECT_NE(delivery->delivered[0].fileAtThatMoment.find("Итог встречи"), std::string::npos)
        << "handed over after the store wrote it";
    EXPECT_EQ(delivery->delivered[1].kind, PostProcessingKind::polish());
    // enqueue, enqueue, first current, second current, worker ended.
    EXPECT_EQ(observer->calls, (std::vector<size_t>{10, 20, 11, 1, 0}));
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "nothing left: the file goes";
}

TEST_F(PostProcessingQueueTest, FailuresMissingRecordsAndTemplatesLetTheNextJobRun) {
    const TranscriptRecord record = storeRecord();
    const auto gone = platform::UUID::random();
    server.setResponder([](const FakeChatServer::Request& request) {
        // The system prompt is picked out by two phrases, so only that template's summary gets a
        // 500 and every other request is answered normally.
        if (systemOf(request).find("Планёрка") == std::string::npos &&
            systemOf(request).find("рабочего совещания") != std::string::npos)
            return ChatReply::raw(500, "down");
        return answerFor(request);
    });
    LogCapture log;
    // A missing record, an unknown template and a failed request each log a line, and the polish
    // job behind them still runs.
    queue->enqueue(summary(gone));
    queue->enqueue(summary(record.id, "nosuch"));
    queue->enqueue(summary(record.id, "meeting"));
    queue->enqueue(polish(record.id));
    waitUntilIdle();

    const auto lines = log.messages();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Постобработка: запись " + gone.string() + " исчезла из библиотеки"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Постобработка: шаблон «nosuch» не найден"), lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.starts_with(
                                   "Постобработка: конспект для записи не удалось — Провайдер "
                                   "отвечает ошибкой (500)");
                           }),
              lines.end());
    ASSERT_EQ(delivery->delivered.size(), 1u) << "only the polish job has a result";
    EXPECT_EQ(delivery->delivered[0].kind, PostProcessingKind::polish());
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& request) {
                                return systemOf(request).find("рабочего совещания") != std::string::npos;
                            }),
              1)
        << "the failed summary is not retried";

    // With LLM use off, the summary job fails with the not-configured line instead of sending a
    // request.
    settings.setLLMEnabled(false);
    LogCapture off;
    queue->enqueue(summary(record.id, "digest"));
    waitUntilIdle();
    EXPECT_TRUE(
        off.contains("Постобработка: конспект для записи не удалось — Языковая модель не настроена: укажите "
                     "адрес, модель и ключ"));
}

TEST_F(PostProcessingQueueTest, EditsMadeWhileTheModelWorksSurvive) {
    const TranscriptRecord record = storeRecord();
    const TranscriptRecord doomed = storeRecord();
    // Held replies keep the first summary in flight while the test edits the store.
    server.setResponder([](const FakeChatServer::Request& request) {
        ChatReply reply = answerFor(request);
        reply.hold = true;
        return reply;
    });
    LogCapture log;
    queue->enqueue(summary(record.id));
    queue->enqueue(summary(doomed.id));
    platform::defaultRunLoopMainQueue().runUntil([&] { return server.inFlight() == 1; });
    // Meanwhile: a rename in the interface, a new job and a save all go through.
    TranscriptRecord edited = *store.record(record.id);
    edited.transcript.setSpeakerNames({{"S2", "Пётр"}});
    store.update(edited);
    queue->enqueue(polish(record.id));
    // The running job is listed first, ahead of the waiting summary and the new polish.
    queue->persist();
    const auto listed = stateJSON()["jobs"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["recordID"], record.id.string()) << "the running job first";
    EXPECT_EQ(listed[2]["kind"], "polish");
    store.deleteRecord(doomed.id);
    server.release();
    waitUntilIdle();

    const auto stored = store.record(record.id);
    // The summary is merged into the edited record: S1 takes the name found in the summary, and S2
    // keeps the rename made meanwhile.
    EXPECT_EQ(stored->transcript.speakerNames(), (Transcript::SpeakerNames{{"S1", "Мария"}, {"S2", "Пётр"}}));
    EXPECT_EQ(stored->transcript.structuredSummary()->overview, "Итог встречи");
    EXPECT_EQ(stored->transcript.polished().size(), 2u);
    // The deleted record's job logs it as gone and does not recreate the record.
    EXPECT_FALSE(store.record(doomed.id)) << "a deleted record is not made again";
    EXPECT_TRUE(log.contains("Постобработка: запись " + doomed.id.string() + " исчезла из библиотеки"));
    ASSERT_EQ(delivery->delivered.size(), 2u);
    EXPECT_EQ(delivery->delivered[1].kind, PostProcessingKind::polish());
}

TEST_F(PostProcessingQueueTest, TheHandOffMayPersistFromInsideAndItsRowsAreSaved) {
    const TranscriptRecord record = storeRecord();
    // Awaiting rows come from the delivery and are written with the jobs at each persist.
    delivery->rows = {{record.id, -100, "summary", 5}};
    delivery->persistInside = queue.get();
    queue->enqueue(summary(record.id));
    EXPECT_EQ(stateJSON()["awaiting"].size(), 1u);
    waitUntilIdle();
    ASSERT_EQ(delivery->delivered.size(), 1u);
    // The hand-off cleared its rows and persisted from inside, and the state left after it is
    // empty, so the file goes.
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "the delivery took its row, nothing waits";

    // Without a hand-off nothing is delivered and no rows are written.
    queue->setDelivery({});
    delivery->rows = {{record.id, -100, "summary", 5}};
    queue->enqueue(polish(record.id));
    EXPECT_TRUE(stateJSON()["awaiting"].empty());
    waitUntilIdle();
    EXPECT_EQ(delivery->delivered.size(), 1u);
}

TEST_F(PostProcessingQueueTest, RestoreTakesTheStoredJobsInOrder) {
    const TranscriptRecord record = storeRecord();
    const std::string id = record.id.string();
    lorvane::testing::writeFile(stateFile, R"({"version": 1, "awaiting": [], "jobs": [
        {"recordID": ")" + id + R"(", "kind": "polish", "backend": "local"},
        {"recordID": ")" + id + R"(", "kind": "summary", "backend": "weird", "templateID": "digest"},
        {"recordID": ")" + id + R"(", "kind": "summary", "backend": "default"},
        {"recordID": ")" + id + R"(", "kind": "odd", "backend": "default"},
        {"recordID": ")" + id + R"(", "kind": "polish", "backend": "default"}]})");
    LogCapture log;
    // Of the five stored jobs: "weird" becomes the default backend, the summary without a
    // templateID and the "odd" kind are dropped, and the repeated polish is kept.
    queue->restore();
    ASSERT_EQ(queue->jobs().size(), 3u) << "no duplicate test on restore";
    EXPECT_EQ(queue->jobs()[0].backend, LLMBackendChoice::local);
    EXPECT_EQ(queue->jobs()[1].backend, LLMBackendChoice::defaultBackend);
    EXPECT_EQ(queue->jobs()[1].kind, PostProcessingKind::summary("digest"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Постобработка: восстановлено 3 задания после перезапуска"});
    // Restore notifies the observer once with all three jobs waiting.
    EXPECT_EQ(observer->calls, std::vector<size_t>{30});
    queue->cancelAll();
    waitUntilIdle();

    struct Count {
        size_t jobs;
        const char* word;
    };
    // The log's noun follows Russian plural rules: 1 and 21 take one form, 22 a second, and 5, 11
    // and 111 a third, since 11 to 14 are exceptions.
    for (const Count& c : {Count{1, "задание"}, Count{5, "заданий"}, Count{11, "заданий"}, Count{21, "задание"},
                           Count{22, "задания"}, Count{111, "заданий"}}) {
        nlohmann::json jobs = nlohmann::json::array();
        for (size_t i = 0; i < c.jobs; ++i)
            jobs.push_back(
                {{"recordID", platform::UUID::random().string()}, {"kind", "polish"}, {"backend", "default"}});
        lorvane::testing::writeFile(
            stateFile, nlohmann::json{{"version", 1}, {"jobs", jobs}, {"awaiting", nlohmann::json::array()}}.dump());
        LogCapture counted;
        queue->restore();
        EXPECT_EQ(counted.messages().at(0),
                  "Постобработка: восстановлено " + std::to_string(c.jobs) + " " + c.word + " после перезапуска");
        queue->cancelAll();
        waitUntilIdle();
    }

    lorvane::testing::writeFile(stateFile, R"({"version": 1, "awaiting": [], "jobs": [
        {"recordID": ")" + id + R"(", "kind": "summary", "backend": "default"}]})");
    observer->calls.clear();
    LogCapture nothing;
    // A file whose only job is dropped restores nothing. There is no log line, no observer call
    // and no worker.
    queue->restore();
    EXPECT_TRUE(nothing.messages().empty());
    EXPECT_TRUE(observer->calls.empty());
    EXPECT_FALSE(queue->isRunning());
}

TEST_F(PostProcessingQueueTest, CancelAllEmptiesTheQueueAndTheWorkerSavesAsItEnds) {
    const TranscriptRecord record = storeRecord();
    server.setResponder([](const FakeChatServer::Request& request) {
        ChatReply reply = answerFor(request);
        // The long delay keeps the first request in flight while cancelAll runs.
        reply.delay = std::chrono::seconds(60);
        return reply;
    });
    queue->enqueue(polish(record.id));
    queue->enqueue(summary(record.id));
    platform::defaultRunLoopMainQueue().runUntil([&] { return server.inFlight() == 1; });
    observer->calls.clear();
    LogCapture log;
    queue->cancelAll();
    EXPECT_TRUE(queue->jobs().empty());
    // Only waiting jobs are removed. The single notification shows the running job still counted
    // (1).
    EXPECT_EQ(observer->calls, std::vector<size_t>{1});
    EXPECT_EQ(stateJSON()["jobs"].size(), 2u) << "cancelAll itself writes nothing";
    waitUntilIdle();
    // The worker saves as it ends; with no jobs left, that removes the file.
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    EXPECT_TRUE(delivery->delivered.empty());
    // The stopped request is logged as a failure; a stop between steps would leave no line.
    for (const auto& line : log.messages())
        EXPECT_EQ(line, "Постобработка: причёсывание для записи не удалось — Отменено");
}

TEST(LLMClientForBackend, TheLocalServerNeedsNoKey) {
    TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};
    // The local backend uses the local preset's endpoint and model, with no API key.
    auto local = makeLLMClient(LLMBackendChoice::local, settings);
    auto* client = dynamic_cast<OpenAICompatibleClient*>(local.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->configuration().endpoint(), LLMPreset::ollama.endpoint);
    EXPECT_EQ(client->configuration().model(), "qwen3:8b");
    EXPECT_EQ(client->configuration().apiKey(), std::nullopt);
    // An empty model still yields a client; only an empty endpoint yields nullptr.
    settings.setLocalLLMModel("");
    EXPECT_EQ(dynamic_cast<OpenAICompatibleClient*>(makeLLMClient(LLMBackendChoice::local, settings).get())
                  ->configuration()
                  .model(),
              "");
    settings.setLocalLLMEndpoint("");
    EXPECT_EQ(makeLLMClient(LLMBackendChoice::local, settings), nullptr);
    // The default backend gets no client while llmEnabled is off, as it is in these fresh
    // settings.
    EXPECT_EQ(makeLLMClient(LLMBackendChoice::defaultBackend, settings), nullptr) << "llmEnabled is off";
}

TEST_F(PostProcessingQueueTest, AReadableJobWritesOnlyTheReadableVersion) {
    const TranscriptRecord record = storeRecord();
    server.setResponder([](const FakeChatServer::Request& request) {
        // Echoes the user text unchanged, so the word check accepts the readable version.
        ChatReply reply = ChatReply::content(userOf(request));
        reply.hold = true;
        return reply;
    });
    const PostProcessingJob readable(record.id, PostProcessingKind::readable(), LLMBackendChoice::defaultBackend);
    queue->enqueue(readable);
    platform::defaultRunLoopMainQueue().runUntil([&] { return server.inFlight() == 1; });
    // A running job still counts for duplicates, so the same readable work on another backend is
    // refused.
    queue->enqueue(PostProcessingJob(record.id, PostProcessingKind::readable(), LLMBackendChoice::local));
    EXPECT_TRUE(queue->jobs().empty()) << "the same work is not queued twice";
    queue->persist();
    EXPECT_EQ(stateJSON()["jobs"][0]["kind"], "readable");
    server.release();
    waitUntilIdle();

    const auto stored = store.record(record.id);
    ASSERT_TRUE(stored->transcript.readable());
    EXPECT_NE(stored->transcript.readable()->text.find("доброе утро коллеги"), std::string::npos);
    // A readable job writes only the readable version and leaves the polished layer and the
    // summary alone.
    EXPECT_TRUE(stored->transcript.polished().empty());
    EXPECT_FALSE(stored->transcript.structuredSummary());
    ASSERT_EQ(delivery->delivered.size(), 1u);
    EXPECT_EQ(delivery->delivered[0].kind, PostProcessingKind::readable());
    EXPECT_NE(PostProcessingKind::readable(), PostProcessingKind::polish());

    // Written as "readable", it comes back as a readable job; its failure has its own line.
    const TranscriptRecord other = storeRecord();  // a new text, so no cached answer
    server.setResponder([](const FakeChatServer::Request&) { return ChatReply::raw(500, "down"); });
    lorvane::testing::writeFile(stateFile, R"({"version": 1, "awaiting": [], "jobs": [
        {"recordID": ")" + other.id.string() + R"(", "kind": "readable", "backend": "default"}]})");
    LogCapture log;
    // The restored job is readable. Its request fails with a 500 and logs a failure line of its
    // own, after the line reporting the restore.
    queue->restore();
    waitUntilIdle();
    bool failureLine = false;
    for (const auto& line : log.messages())
        failureLine |= line.starts_with("Постобработка: читаемый текст для записи не удалось — ");
    EXPECT_TRUE(failureLine);
    EXPECT_EQ(log.messages().front(), "Постобработка: восстановлено 1 задание после перезапуска");
}

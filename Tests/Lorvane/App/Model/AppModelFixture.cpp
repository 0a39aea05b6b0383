/*
 * Implements the fixture helpers. Record builders copy a one-paragraph transcript under a new name
 * and date. A one-shot timer fires only when told. AppModelTest makes the AppModel lazily from
 * services bound to its own fields. The service lambdas read those fields when called, so a test
 * can change botState, offeredUpdate, now or installing after the model exists and the model sees
 * the new values.
 */
#include "AppModelFixture.h"

#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"

#include <algorithm>

namespace lorvane::testing {

// Passes every part of the transcript through the constructor, replacing only the source file name
// and, when given, the creation date.
Transcript renamed(const Transcript& transcript, std::string sourceFileName, std::optional<platform::Date> createdAt) {
    return Transcript(std::move(sourceFileName), transcript.durationSeconds(), transcript.language(),
                      createdAt.value_or(transcript.createdAt()), transcript.processingSeconds(),
                      transcript.recognitionSeconds(), transcript.words(), transcript.speakers(),
                      transcript.paragraphs(), transcript.polished(), transcript.glossary(), transcript.speakerNames(),
                      transcript.summary(), transcript.structuredSummary(), transcript.readable());
}

TranscriptRecord recordNamed(std::string sourceFileName, RecordOrigin origin, std::string text,
                             std::optional<platform::Date> createdAt) {
    // Each record gets a fresh random id, so two records with the same name are still different
    // records.
    return TranscriptRecord(
        platform::UUID::random(),
        renamed(transcriptOfParagraphs({{std::nullopt, std::move(text)}}), std::move(sourceFileName), createdAt),
        std::nullopt, origin);
}

std::function<void(std::chrono::milliseconds, std::function<void()>)> ManualTimer::starter() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        // Starting a timer only queues its callback with the due time; nothing runs until advance.
        pending_.push_back({now_ + delay, std::move(fire)});
    };
}

void ManualTimer::advance(std::chrono::milliseconds by) {
    now_ += by;
    // stable_sort keeps timers due at the same moment in the order they were started.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    while (!pending_.empty() && pending_.front().due <= now_) {
        // The entry is moved out and erased before its callback runs, so the callback sees a
        // pending_ that no longer holds it.
        auto fire = std::move(pending_.front().fire);
        pending_.erase(pending_.begin());
        fire();
    }
}

AppModelTest::AppModelTest() : queue(ProcessingQueue::create({})) {}

AppModelTest::~AppModelTest() = default;

AppModelServices AppModelTest::modelServices() {
    return AppModelServices{
        .settings = settings,
        .store = store,
        .postProcessing = postProcessing,
        .telegramState = [this] { return botState; },
        .telegramPending = [this] { return botPending; },
        .availableUpdate = [this] { return offeredUpdate; },
        .isInstallingUpdate = [this] { return installing; },
        .installUpdate =
            [this](const UpdateManifest&, std::function<void(bool)> completion) {
                // Completions are kept rather than called, so the test decides whether and when
                // the install succeeds.
                installCompletions.push_back(std::move(completion));
            },
        .localizer = localizer,
        .now = [this] { return now; },
        .startOneShotTimer = timer.starter(),
        .showFile = [this](const std::filesystem::path& file) { workspace->showFile(file); },
        .requestQuit = [this] { ++quitRequests; },
        .readLibrary = libraryRead,
    };
}

AppModel& AppModelTest::model() {
    // Made on first use, so fields such as libraryRead can be set first and take effect.
    if (!model_) model_ = std::make_unique<AppModel>(queue, modelServices());
    return *model_;
}

void AppModelTest::destroyModel() { model_.reset(); }

void AppModelTest::storeAndReload(const std::vector<TranscriptRecord>& records) {
    for (const TranscriptRecord& record : records) store.update(record);
    reloadAndWait();
}

void AppModelTest::reloadAndWait() {
    bool done = false;
    model().reloadLibrary([&] { done = true; });
    // The reload completes through the event loop, so the loop is run until the completion has set
    // done.
    processEventsUntil([&] { return done; });
}

}  // namespace lorvane::testing

#pragma once

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Support/ApplicationStoresTest.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::testing {

// A copy of the transcript under another source file name (and, when given,
// another creation date).
Transcript renamed(const Transcript& transcript, std::string sourceFileName,
                   std::optional<platform::Date> createdAt = std::nullopt);

// A record of a one-paragraph transcript with this source file name and text,
// made at `createdAt` (1 March 2025 09:30 UTC when not given).
TranscriptRecord recordNamed(std::string sourceFileName, RecordOrigin origin = RecordOrigin::local,
                             std::string text = "Просто текст записи.",
                             std::optional<platform::Date> createdAt = std::nullopt);

// A one-shot timer whose time moves only when the test says so.
class ManualTimer {
public:
    std::function<void(std::chrono::milliseconds, std::function<void()>)> starter();
    // Moves time on and fires, in order, every timer that is due by then.
    void advance(std::chrono::milliseconds by);

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> fire;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Pending> pending_;
};

// Notes the files it was asked to show.
class RecordingWorkspace {
public:
    void showFile(const std::filesystem::path& file) { shown.push_back(file); }
    std::vector<std::filesystem::path> shown;
};

// The model over the application's stores in a temporary folder, a driverless
// processing queue, set values for the bot and the update coordinator, and
// recorders for the timer, the workspace and the quit request.
class AppModelTest : public ApplicationStoresTest {
protected:
    AppModelTest();
    ~AppModelTest() override;

    AppModel& model();
    void destroyModel();
    // The services the model is made with: the fixture's stores and recorders.
    AppModelServices modelServices();
    // Saves the records in the library (oldest first given, so newest first
    // read back in the reverse order) and reloads the model until it has them.
    void storeAndReload(const std::vector<TranscriptRecord>& records);
    // Runs the event loop until the model's reload has assigned its records.
    void reloadAndWait();

    Localizer localizer{settings};
    std::shared_ptr<ProcessingQueue> queue;
    PostProcessingQueue postProcessing{settings, store, templates, persistence};
    TelegramBotState botState = TelegramBotState::stopped();
    std::vector<TelegramRequest> botPending;
    std::optional<UpdateManifest> offeredUpdate;
    bool installing = false;
    std::vector<std::function<void(bool)>> installCompletions;
    platform::Date now = platform::dateFromUnixSeconds(1773136800);  // 10 March 2026 10:00 UTC
    ManualTimer timer;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    int quitRequests = 0;
    // When set before the model is made, its library reads call this instead of the store.
    std::function<std::vector<TranscriptRecord>()> libraryRead;

private:
    std::unique_ptr<AppModel> model_;
};

}  // namespace lorvane::testing

// The general, recognition, Telegram and updates tabs of the settings, made, laid out and painted in
// a scroll view of the settings' content size on Qt's offscreen platform (as a
// tab switch does), and redrawn in the other language: the Telegram tab with 100 allowed chats,
// each with a name and an approval date, and 20 chats waiting.
#include "Lorvane/App/Desktop/DesktopNotifications.h"
#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsGeneralTab.h"
#include "Lorvane/UI/Settings/SettingsRecognitionTab.h"
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"
#include "Lorvane/UI/Settings/SettingsUpdatesTab.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"
#include "WindowBenchmarkSupport.h"

#include <QApplication>
#include <QScrollArea>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace lorvane;

namespace {

// Each benchmark calls this first, so the offscreen QApplication exists before any widget is made.
QApplication& application() { return benchmarks::offscreenApplication(); }

class Application {
private:
    // Declared first: the bot, the update coordinator and the public members below all read these
    // stores.
    benchmarks::BenchmarkStores stores_{"lorvane-settings-bench"};
    std::shared_ptr<TelegramBot> bot_ =
        TelegramBot::create(stores_.settings, stores_.store, stores_.postProcessing, stores_.persistence);
    UpdateCoordinator updates_{stores_.settings};

public:
    Settings& settings = stores_.settings;
    Localizer localizer{settings};
    AppModel model{ProcessingQueue::create({}),
                   AppModelServices{
                       .settings = settings,
                       .store = stores_.store,
                       .postProcessing = stores_.postProcessing,
                       .telegramState = [] { return TelegramBotState::running("mybot"); },
                       .telegramPending =
                           [] {
                               // Twenty waiting requests with chat ids 9000 to 9019, so none
                               // overlaps the allowed chats 1 to 100 set up in the constructor.
                               std::vector<TelegramRequest> waiting;
                               for (int64_t chat = 0; chat < 20; ++chat)
                                   waiting.push_back({9000 + chat, "Гость " + std::to_string(chat)});
                               return waiting;
                           },
                       .localizer = localizer,
                   }};
    SettingsServices services{settings,
                              localizer,
                              *bot_,
                              updates_,
                              std::make_shared<ReadyNotifier>(settings, localizer, DesktopNotifications::sessionBus()),
                              {}};

    // Fills the data the tabs show: 100 allowed chats with remembered names, chat 1 as owner, and
    // two skipped update versions for the updates tab.
    Application() {
        std::vector<int64_t> chats;
        for (int64_t chat = 1; chat <= 100; ++chat) {
            chats.push_back(chat);
            settings.rememberTelegramPeer(chat, "Собеседник номер " + std::to_string(chat));
        }
        settings.setTelegramAllowedChats(chats);
        settings.setTelegramOwnerChatID(1);
        settings.setSkippedUpdateVersions({"1.3.0", "1.3.1"});
        // Asks the model to refresh its Telegram data after the settings change, before any tab is
        // built from it.
        model.refreshTelegram();
    }
};

// What the event loop does after a redraw: lays out what was asked to, and
// deletes what was replaced.
void settle() {
    QCoreApplication::processEvents();
    // processEvents does not deliver deferred deletions, so they are sent explicitly; without
    // this, objects handed to deleteLater would pile up across iterations.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The settings' content area: the tab in a scroll view of the window's detail size.
std::unique_ptr<QScrollArea> contentArea() {
    auto area = std::make_unique<QScrollArea>();
    // The tab is resized to fill the viewport instead of keeping its size hint.
    area->setWidgetResizable(true);
    area->resize(784, 608);
    // Shown so the tab is polished and laid out as on screen before it is grabbed.
    area->show();
    return area;
}

template <typename Tab>
void makeAndPaint(benchmark::State& state) {
    application();
    Application app;
    auto area = contentArea();
    for (auto _ : state) {
        // The scroll area takes ownership of the new tab and destroys the previous one, so each
        // iteration times a fresh construction without tabs accumulating.
        area->setWidget(new Tab(app.model, app.services));
        settle();
        // grab renders the area into a pixmap, which forces the paint; DoNotOptimize keeps that
        // result from being dropped.
        benchmark::DoNotOptimize(area->grab());
    }
}

template <typename Tab>
void switchLanguage(benchmark::State& state) {
    application();
    Application app;
    auto area = contentArea();
    // The tab is made once outside the loop, so only the language change, relayout and repaint are
    // timed.
    area->setWidget(new Tab(app.model, app.services));
    settle();
    bool english = false;
    for (auto _ : state) {
        // Flips every iteration, English on odd ones and Russian on even ones, so consecutive
        // iterations always ask for different languages.
        english = !english;
        app.localizer.setLanguage(english ? InterfaceLanguage::english : InterfaceLanguage::russian);
        settle();
        benchmark::DoNotOptimize(area->grab());
    }
}

void generalTab(benchmark::State& state) { makeAndPaint<SettingsGeneralTab>(state); }
BENCHMARK(generalTab)->Unit(benchmark::kMillisecond);

void generalTabLanguageSwitch(benchmark::State& state) { switchLanguage<SettingsGeneralTab>(state); }
BENCHMARK(generalTabLanguageSwitch)->Unit(benchmark::kMillisecond);

void recognitionTab(benchmark::State& state) { makeAndPaint<SettingsRecognitionTab>(state); }
BENCHMARK(recognitionTab)->Unit(benchmark::kMillisecond);

void recognitionTabLanguageSwitch(benchmark::State& state) { switchLanguage<SettingsRecognitionTab>(state); }
BENCHMARK(recognitionTabLanguageSwitch)->Unit(benchmark::kMillisecond);

void telegramTabWith100AllowedAnd20Waiting(benchmark::State& state) { makeAndPaint<SettingsTelegramTab>(state); }
BENCHMARK(telegramTabWith100AllowedAnd20Waiting)->Unit(benchmark::kMillisecond);

void telegramTabLanguageSwitch(benchmark::State& state) { switchLanguage<SettingsTelegramTab>(state); }
BENCHMARK(telegramTabLanguageSwitch)->Unit(benchmark::kMillisecond);

void updatesTab(benchmark::State& state) { makeAndPaint<SettingsUpdatesTab>(state); }
BENCHMARK(updatesTab)->Unit(benchmark::kMillisecond);

void updatesTabLanguageSwitch(benchmark::State& state) { switchLanguage<SettingsUpdatesTab>(state); }
BENCHMARK(updatesTabLanguageSwitch)->Unit(benchmark::kMillisecond);

// The approval dates of the Telegram tab's 100 rows, each through a new ICU
// pattern generator.
void approvalDatesOf100Chats(benchmark::State& state) {
    // A fixed instant, so every run formats the same date.
    const platform::Date date = platform::dateFromUnixSeconds(1772701200);
    for (auto _ : state) {
        // One call per row, 100 per iteration; the skeleton dMMMM asks ICU for the day and the
        // full month name in the Russian locale.
        for (int row = 0; row < 100; ++row)
            benchmark::DoNotOptimize(formatLocalDateFromSkeleton(date, "ru_RU", "dMMMM"));
    }
}
BENCHMARK(approvalDatesOf100Chats)->Unit(benchmark::kMillisecond);

}  // namespace

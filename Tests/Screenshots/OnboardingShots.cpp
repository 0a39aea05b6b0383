/*
 * Walks the main window's onboarding through each page and sub-state in both languages, grabbing
 * each one and checking the step dots plus a pixel specific to the page. The services the pages
 * read are faked: a scripted speech engine held before preparation, and bot state and pending
 * requests read through captured locals. The shared settings' onboarding step picks the page the
 * root view shows. A state is reached by storing a step and polling until its page appears, or by
 * pushing values into a page's widgets and refreshing the model.
 */
#include "OnboardingShots.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/Shell/MainWindow.h"
#include "Lorvane/UI/Onboarding/ClosingPage.h"
#include "Lorvane/UI/Onboarding/ModelCard.h"
#include "Lorvane/UI/Onboarding/ModelStatusArea.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "Lorvane/UI/Onboarding/OnboardingDots.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"
#include "Lorvane/UI/Onboarding/TelegramStep.h"
#include "Lorvane/UI/Onboarding/TelegramWaitingPage.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "Screenshot.h"
#include "Speech/ScriptedSpeechEngine.h"
#include "Support/EventWait.h"

#include <QDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace lorvane {

namespace {

// Maps each dot's centre from the dots widget into window coordinates. The current step's dot must
// be the accent colour and every other dot the neutral one.
bool checkDots(const QImage& image, const OnboardingView& flow, QWidget& window, const QString& shot) {
    bool good = true;
    for (int dot = 0; dot < OnboardingDots::count; ++dot) {
        const QPoint centre = flow.dots()->mapTo(&window, flow.dots()->dotRect(dot).center()).toPoint();
        const QColor expected = dot == flow.step() ? LP::C::accent : OnboardingDots::neutral;
        good = screenshots::checkPixel(image, centre, expected, shot) && good;
    }
    return good;
}

// Samples at half height: 6 px in from the card's right side for the soft fill, and its last
// column for the accent edge. Both checks run before their results are combined, so each failure
// is reported.
bool checkModelCard(const QImage& image, const ModelCard& card, QWidget& window, const QString& shot) {
    const QPoint middle = card.mapTo(&window, QPoint(card.width() - 6, card.height() / 2));
    const QPoint edge = card.mapTo(&window, QPoint(card.width() - 1, card.height() / 2));
    const bool fill = screenshots::checkPixel(image, middle, LP::C::accentSoft, shot);
    return screenshots::checkPixel(image, edge, LP::C::accent, shot) && fill;
}

bool checkBadge(const QImage& image, const QWidget& badge, QWidget& window, const QString& shot) {
    bool good =
        screenshots::checkPixel(image, badge.mapTo(&window, QPoint(6, badge.height() / 2)), LP::C::okFill, shot);
    // Somewhere on the check's strokes, in the middle of the badge.
    const QPoint origin = badge.mapTo(&window, QPoint(badge.width() / 2 - 11, badge.height() / 2 - 11));
    bool check = false;
    for (int y = 0; y < 22 && !check; ++y)
        for (int x = 0; x < 22 && !check; ++x)
            check = screenshots::near(image.pixelColor(origin + QPoint(x, y)), LP::C::okInk);
    if (!check)
        std::fprintf(stderr, "%s: no pixel of the check is %s\n", qPrintable(shot), qPrintable(LP::C::okInk.name()));
    return good && check;
}

}  // namespace

bool saveOnboardingShots(Localizer& localizer, const QString& folder) {
    // The settings' change notices and the host's values reach the pages through the main queue.
    const auto mainQueue = QtMainQueue::install();
    // The model page's host is held in its preparation; each state is handed to the status area.
    auto engine = std::make_shared<testing::ScriptedEngine>(std::make_shared<std::vector<std::string>>());
    // Closing the gate holds the engine inside its preparation, so the status area's readiness can
    // be set by hand without the real engine overwriting it.
    engine->prepareGate.close();
    // Any call for a detector throws, so nothing in these shots can run speech detection.
    const auto host = SpeechEngineHost::create(engine, []() -> std::shared_ptr<SpeechDetector> {
        throw std::runtime_error("no detector for the screenshots");
    });
    Settings& settings = Settings::shared();
    // Stores step 0 so the run starts on the welcome page.
    settings.setOnboardingStep(0);
    const auto queue = ProcessingQueue::create({});
    // The Telegram page follows a scripted bot through the model.
    TelegramBotState botState = TelegramBotState::stopped();
    std::vector<TelegramRequest> pending;
    AppModelServices services = AppModelServices::standard();
    // Both lambdas capture by reference, so after botState or pending changes, the values the
    // model reads are the current ones.
    services.telegramState = [&botState] { return botState; };
    services.telegramPending = [&pending] { return pending; };
    AppModel model(queue, std::move(services));
    MainWindow window([] {});
    window.setMinimumSize(820, 520);
    window.resize(1000, 660);
    window.move(0, 0);
    auto* root = new RootView(model, settings.onboardingStep(),
                              RootViewServices{.library = {},
                                               .onboarding = OnboardingServices{
                                                   .host = *host, .bot = TelegramBot::shared(), .settings = settings}});
    window.setCentralWidget(root);
    window.show();
    // A window that never appears marks the run failed, but the shots are still attempted.
    bool good = QTest::qWaitForWindowExposed(&window);
    if (!good) std::fprintf(stderr, "the main window never showed\n");

    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    const auto flow = [&] { return qobject_cast<OnboardingView*>(root->content()); };
    // For each language: switch, wait 700 ms, save the grab, check the dots and then the
    // page-specific checks. A missing onboarding view counts as a failure. good is captured by
    // reference, so it accumulates across every shot.
    const auto shoot = [&](const QString& state, const std::function<bool(const QImage&, const QString&)>& checks) {
        for (const auto& [language, code] : languages) {
            localizer.setLanguage(language);
            QTest::qWait(700);
            const QString path = QDir(folder).filePath(QStringLiteral("onboarding-%1-%2.png").arg(state, code));
            good = screenshots::saveGrab(window, path) && good;
            const QImage image = window.grab().toImage();
            good = (flow() && checkDots(image, *flow(), window, path)) && good;
            good = checks(image, path) && good;
        }
    };
    const auto nothingMore = [](const QImage&, const QString&) { return true; };

    shoot(QStringLiteral("welcome"), nothingMore);

    // The root view follows a stored step at the main queue's next turn.
    const auto pageAt = [&]<typename Page>(int64_t step, Page*) -> Page* {
        // Stores the step, then polls until the onboarding view shows a page of the requested
        // class, and returns that page.
        settings.setOnboardingStep(step);
        const auto shown = [&] { return flow() ? qobject_cast<Page*>(flow()->page()) : nullptr; };
        testing::processEventsPollingUntil([&] { return shown() != nullptr; });
        return shown();
    };
    // The null pointer serves only to pick the page type for the template lambda.
    auto* step = pageAt(1, static_cast<ModelStep*>(nullptr));
    // Polls until the engine is blocked at the closed gate, then waits briefly before the states
    // below are set.
    testing::processEventsPollingUntil([&] { return engine->prepareGate.someoneWaits(); });
    QTest::qWait(200);
    // The listed download size, distinct from the 725,000,000-byte estimate the idle state shows.
    constexpr int64_t listedBytes = 697'123'456;
    const std::pair<QString, EngineReadiness> states[] = {
        {QStringLiteral("model-idle"), EngineReadiness::idle()},
        {QStringLiteral("model-downloading"), EngineReadiness::downloading(0.4, listedBytes)},
        {QStringLiteral("model-failed"),
         EngineReadiness::failed("Не удалось скачать модель: сервер не ответил за 30 с")},
        {QStringLiteral("model-ready"), EngineReadiness::ready()},
    };
    for (const auto& [state, readiness] : states) {
        // Before the hub is asked the card names the estimate; from the download on, the listed size.
        step->card()->setModelSize(state == QStringLiteral("model-idle") ? SpeechEngine::ModelSize{725'000'000, false}
                                                                         : SpeechEngine::ModelSize{listedBytes, true});
        // Each readiness is handed straight to the status area, so every state is shown without
        // the engine moving.
        step->status()->setReadiness(readiness);
        shoot(state, [&](const QImage& image, const QString& path) {
            return checkModelCard(image, *step->card(), window, path);
        });
    }
    // Opening the gate releases the held preparation.
    engine->prepareGate.open();

    auto* telegram = pageAt(2, static_cast<TelegramStep*>(nullptr));
    shoot(QStringLiteral("telegram-token"), nothingMore);
    // A running bot with a user name, which the page reads after the model is refreshed.
    botState = TelegramBotState::running("mybot");
    model.refreshTelegram();
    shoot(QStringLiteral("telegram-waiting"), [&](const QImage& image, const QString& path) {
        const QWidget* badge = telegram->waitingPage()->badge();
        return screenshots::checkPixel(image, badge->mapTo(&window, QPoint(16, badge->height() / 2)), LP::C::accent,
                                       path);
    });
    // Two pending requests, ids 42 and 43, for the candidate page.
    pending = {{42, "Рабочий чат"}, {43, "Второй"}};
    model.refreshTelegram();
    shoot(QStringLiteral("telegram-candidate"), [&](const QImage& image, const QString& path) {
        const QWidget* avatar = telegram->candidatePage()->avatar();
        return screenshots::checkPixel(image, avatar->mapTo(&window, QPoint(23, 4)), QColor(228, 222, 211), path);
    });
    // Clears the requests and sets a failed bot with a connection error.
    pending.clear();
    botState = TelegramBotState::failed("Нет связи с Telegram: Не удалось подключиться к серверу");
    model.refreshTelegram();
    shoot(QStringLiteral("telegram-failure"), nothingMore);

    auto* closing = pageAt(3, static_cast<ClosingPage*>(nullptr));
    shoot(QStringLiteral("closing"),
          [&](const QImage& image, const QString& path) { return checkBadge(image, *closing->badge(), window, path); });
    // Leaves step 4 stored in the shared settings after the last shot.
    settings.setOnboardingStep(4);
    return good;
}

}  // namespace lorvane

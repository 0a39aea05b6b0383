/*
 * Builds a throwaway application in the given folder and photographs the transcript screen once
 * for each of a fixed list of cases. For each case the loop first sets the shared settings and
 * model: whether the LLM is on, which record's summary is being built, the open record and the
 * text mode. It then shows a new TranscriptScreen, waits for it to paint, saves a grab and samples
 * three pixels. Summary cases that are neither ready nor building also save the scroll area's
 * whole content. Failures are gathered in one flag so every case still runs; only a window that
 * never shows ends the run early.
 */
#include "TranscriptShots.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Transcript/TranscriptScreen.h"
#include "Lorvane/UI/Transcript/VerbatimPane.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Screenshot.h"
#include "Transcript/TranscriptFixtures.h"
#include "UI/Transcript/TranscriptScreenFixtures.h"

#include <QImage>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace lorvane {

namespace {

// The application's stores in a folder of their own, and the model over them.
struct Application {
    // Members are built in declaration order, so root comes first and every store is made under
    // it. Settings is built over defaults and secrets, post-processing over the stores, and the
    // model last. The services are stubs: the Telegram bot is stopped, nothing is pending, no
    // update is offered and quitting does nothing. Timers are real Qt single shots, so delayed
    // work still fires during the waits below.
    explicit Application(const QDir& folder, Localizer& localizer)
        : root(folder.absoluteFilePath(QStringLiteral("transcript-stores")).toStdString()),
          defaults("com.quarnesh.lorvane", root),
          secrets(root / "secrets.dat"),
          settings(defaults, secrets),
          store(root / "Transcripts"),
          templates(root / "Templates"),
          persistence(root),
          postProcessing(settings, store, templates, persistence),
          model(ProcessingQueue::create({}),
                AppModelServices{
                    .settings = settings,
                    .store = store,
                    .postProcessing = postProcessing,
                    .telegramState = [] { return TelegramBotState::stopped(); },
                    .telegramPending = [] { return std::vector<TelegramRequest>{}; },
                    .availableUpdate = [] { return std::optional<UpdateManifest>{}; },
                    .isInstallingUpdate = [] { return false; },
                    .installUpdate = [](const UpdateManifest&, std::function<void(bool)>) {},
                    .localizer = localizer,
                    // The date line reads as of one fixed day.
                    .now = [] { return platform::dateFromUnixSeconds(1773136800); },
                    .startOneShotTimer = [](std::chrono::milliseconds delay,
                                            std::function<void()> fire) { QTimer::singleShot(delay, std::move(fire)); },
                    .requestQuit = [] {},
                }) {}

    std::filesystem::path root;
    platform::UserDefaults defaults;
    SecretStore secrets;
    Settings settings;
    TranscriptStore store;
    SummaryTemplateStore templates;
    PostProcessingPersistence persistence;
    PostProcessingQueue postProcessing;
    AppModel model;
};

}  // namespace

bool saveTranscriptScreens(const QDir& folder, Localizer& localizer, const QString& languageCode) {
    Application application(folder, localizer);
    AppModel& model = application.model;
    Settings& settings = application.settings;

    // Three records differ only in what is attached to them: a structured summary on two speakers,
    // a flat summary, and a readable version with a fixed text and date.
    Transcript rich = testing::twoSpeakerTranscript();
    rich.setStructuredSummary(testing::thematicSummary());
    Transcript flat = testing::longTranscript(5);
    flat.setSummary(testing::flatSummary());
    Transcript readable = testing::longTranscript(5);
    readable.setReadable(ReadableVersion{
        "Итак, бюджет растёт, а серверы дорожают.\n\nПоэтому запуск сдвигаем на две недели, а отчёт готовим к "
        "пятнице, как и договорились раньше.\n\nОстальное — на следующей встрече.",
        "model", 1, platform::dateFromUnixSeconds(1740821400)});
    // The cases refer to these by reference, so the array must live as long as the cases do.
    const TranscriptRecord records[] = {
        testing::recordOf(rich),
        testing::recordOf(flat),
        testing::recordOf(testing::longTranscript(5)),
        testing::recordOf(readable),
        testing::recordOf(testing::longTranscript(5000)),
    };
    // No summary or readable version is set on this record here, so it stands in for "no summary"
    // in three cases.
    const TranscriptRecord& none = records[2];

    // The defaults make the plain case: LLM off, nothing being built, no scroll target.
    struct Case {
        const char* name;
        const TranscriptRecord& record;
        TextMode mode;
        bool ready = false;
        bool building = false;
        std::optional<int64_t> scrollTo = std::nullopt;
    };
    const Case cases[] = {
        {"summary-rich", records[0], TextMode::summary},
        {"summary-flat", records[1], TextMode::summary},
        {"summary-none-ready", none, TextMode::summary, true},
        {"summary-none-off", none, TextMode::summary},
        {"summary-none-building", none, TextMode::summary, true, true},
        {"readable-text", records[3], TextMode::readable},
        {"readable-segments", records[0], TextMode::readable},
        {"verbatim-5000", records[4], TextMode::verbatim},
        {"verbatim-5000-row-2500", records[4], TextMode::verbatim, false, false, 2500},
    };

    bool good = true;
    for (const Case& shot : cases) {
        // Only the "ready" and "building" cases turn the LLM on. The endpoint is an .invalid host,
        // so nothing is reached.
        settings.setLLMEnabled(shot.ready);
        settings.setLLMEndpoint("https://llm.invalid/v1");
        // Only the building case puts this record's id in the set, so the screen shows its summary
        // as in progress.
        model.setBuildingSummaries(shot.building ? std::set<platform::UUID>{shot.record.id}
                                                 : std::set<platform::UUID>{});
        model.setOpenRecord(shot.record);
        model.setTextMode(shot.mode);
        // A new screen for each case, made after the model already holds that case's state.
        TranscriptScreen screen(model, shot.record, localizer, settings);
        screen.setWindowTitle(QStringLiteral("Lorvane"));
        screen.resize(784, 660);
        screen.move(0, 0);
        screen.show();
        // Ends the whole run: without an exposed window no later grab would mean anything.
        if (!QTest::qWaitForWindowExposed(&screen)) {
            std::fprintf(stderr, "the transcript screen never showed\n");
            return false;
        }
        // Only the verbatim case that names row 2500 scrolls, and it gets 400 ms more to reach
        // that row before the common 300 ms settle.
        if (shot.scrollTo) {
            model.setScrollTarget(shot.scrollTo);
            QTest::qWait(400);
        }
        QTest::qWait(300);
        const QString name = QStringLiteral("transcript-%1-%2.png").arg(QLatin1String(shot.name), languageCode);
        // The call stands before `&& good`, so every grab and check still runs after an earlier
        // failure.
        good = screenshots::saveGrab(screen, folder.filePath(name)) && good;
        // A second grab held in memory for sampling, so the checks do not depend on reading back
        // the saved file.
        const QImage image = screen.grab().toImage();
        good =
            screenshots::checkPixel(image, QPoint(300, 10), LP::C::paperWarm, name + QStringLiteral(" header")) && good;
        good = screenshots::checkPixel(image, QPoint(300, 51), LP::C::edgeToolbar,
                                       name + QStringLiteral(" header line")) &&
               good;
        // Samples x = 4 near the left edge, away from the text, where the pane's own paper colour
        // shows.
        good = screenshots::checkPixel(image, QPoint(4, 200), LP::C::paper, name + QStringLiteral(" pane")) && good;
        // The whole summary column, beyond what the window shows.
        if (shot.mode == TextMode::summary && !shot.ready && !shot.building)
            if (auto* pane = qobject_cast<QScrollArea*>(screen.pane()); pane && pane->widget())
                good = screenshots::saveGrab(*pane->widget(),
                                             folder.filePath(QStringLiteral("transcript-%1-column-%2.png")
                                                                 .arg(QLatin1String(shot.name), languageCode))) &&
                       good;
        // Hidden before the next pass, which builds the next case's screen.
        screen.hide();
    }
    return good;
}

}  // namespace lorvane

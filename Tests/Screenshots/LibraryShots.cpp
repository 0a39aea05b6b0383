/*
 * Drives the library screen through four states in each language by setting the model directly,
 * then grabs each state and samples known pixels. The screen is built once over an AppModel with
 * an empty processing queue. For each language, the shoot lambda waits for things to settle, saves
 * the grab, checks the toolbar colours shared by every state, and returns the image for further
 * checks. The states go welcome, list, picked, update, and each step resets what the previous one
 * set.
 */
#include "LibraryShots.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/LibraryScreen.h"
#include "Lorvane/UI/Library/SlidingStrip.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Screenshot.h"
#include "Support/EventWait.h"

#include <QDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace lorvane {

namespace {

// Builds a finished record created hoursAgo hours before now, holding a single word, with a
// summary only when overview is given. Each call gets a fresh random id.
TranscriptRecord record(std::string fileName, RecordOrigin origin, double seconds, std::optional<std::string> overview,
                        int hoursAgo) {
    const auto created = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
    Transcript transcript(std::move(fileName), seconds, TranscriptionLanguage::russian, created, 10, 5,
                          {TranscriptWord{"Текст", 0, 1, 0.9f}});
    if (overview) transcript.setSummary(TranscriptSummary{*overview, {}, {}, {}});
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, origin);
}

// Four records covering the local, Telegram and link origins, with and without a summary, and
// created from 2 to 200 hours ago.
std::vector<TranscriptRecord> records() {
    return {
        record("Планёрка 12 марта.MOV", RecordOrigin::local, 3725,
               "Планёрка отдела продаж. Обсудили план на квартал и распределили задачи между командами.", 2),
        record("voice_2026-03-11.ogg", RecordOrigin::telegram, 95, std::nullopt, 26),
        record("interview.m4a", RecordOrigin::local, 1820, "Интервью с кандидатом.", 60),
        record("lecture.mp4", RecordOrigin::link, 5400,
               "Лекция о распределённых системах. Согласованность, репликация и разделы сети.", 200),
    };
}

// One row per queue kind: running at 0.426 with a stage text, waiting with neither, and failed
// carrying a long error message.
std::vector<QueueRow> queueRows() {
    QueueRow running{platform::UUID::random(),
                     "Совещание с подрядчиком.m4a",
                     RecordOrigin::local,
                     QueueRow::Kind::running,
                     "Распознаю речь",
                     0.426,
                     false,
                     {}};
    QueueRow waiting{platform::UUID::random(),
                     "звонок клиенту.mp3",
                     RecordOrigin::local,
                     QueueRow::Kind::waiting,
                     {},
                     std::nullopt,
                     false,
                     {}};
    QueueRow failed{platform::UUID::random(),
                    "broken.wav",
                    RecordOrigin::local,
                    QueueRow::Kind::failed,
                    {},
                    std::nullopt,
                    false,
                    "Не удалось прочитать файл: заголовок повреждён, а данные обрываются раньше, чем обещает "
                    "заголовок. Попробуйте сохранить запись заново."};
    return {running, waiting, failed};
}

// Whether some pixel of the row `y` across the image is `expected`.
bool rowHas(const QImage& image, int y, const QColor& expected) {
    for (int x = 0; x < image.width(); ++x) {
        if (screenshots::near(image.pixelColor(x, y), expected)) return true;
    }
    return false;
}

// QRect's bottom() and right() are inclusive, so QRect(0, 52, 784, 608) scans x 0..783 and y
// 52..659.
bool anyPixel(const QImage& image, const QRect& area, const QColor& expected) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (screenshots::near(image.pixelColor(x, y), expected)) return true;
        }
    }
    return false;
}

}  // namespace

bool saveLibraryShots(Localizer& localizer, const QString& folder) {
    AppModel model(ProcessingQueue::create({}), AppModelServices::standard());
    LibraryScreen screen(model, localizer, LibraryScreenServices{{}, {}, {}});
    // The pixel checks below assume this 784×660 size: for example y 655 near the bottom edge and
    // y 51 on the toolbar's edge.
    screen.resize(784, 660);
    screen.move(0, 0);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen)) {
        std::fprintf(stderr, "the library screen never showed\n");
        return false;
    }

    bool good = true;
    const std::vector<TranscriptRecord> library = records();
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        const auto shoot = [&](const QString& state) {
            QTest::qWait(500);
            // The update banner slides in for longer than that on a busy machine.
            testing::processEventsPollingUntil([&] { return !screen.bannerStrip()->isAnimating(); });
            const QString path = QDir(folder).filePath(QStringLiteral("library-%1-%2.png").arg(state, code));
            good = screenshots::saveGrab(screen, path) && good;
            const QImage image = screen.grab().toImage();
            // Two points checked in every state, both at x 300: y 4 on the toolbar fill and y 51
            // on the toolbar's edge line.
            good = screenshots::checkPixel(image, {300, 4}, LP::C::paperWarm, path) && good;
            good = screenshots::checkPixel(image, {300, 51}, LP::C::edgeToolbar, path) && good;
            return image;
        };

        // Clears everything the previous language's last state left behind, so this language also
        // starts from the welcome state.
        model.setRecords({});
        model.setQueueRows({});
        model.setSelection({});
        model.setPendingUpdate(std::nullopt);
        const QImage empty = shoot(QStringLiteral("welcome"));
        // Near the bottom-left corner, the welcome state shows the plain paper colour.
        good = screenshots::checkPixel(empty, {10, 600}, LP::C::paper, QStringLiteral("welcome")) && good;

        model.setHasLoaded(true);
        model.setRecords(library);
        model.setQueueRows(queueRows());
        const QImage list = shoot(QStringLiteral("list"));
        good = screenshots::checkPixel(list, {600, 655}, LP::C::paper, QStringLiteral("list")) && good;

        // Picks the first and third records.
        model.setSelection({library[0].id, library[2].id});
        const QImage picked = shoot(QStringLiteral("picked"));
        // Passes if row 400 has the picked fill anywhere across it, or failing that, if any pixel
        // below the toolbar (y 52..659) has it.
        if (!rowHas(picked, 400, LP::C::rowPicked) && !anyPixel(picked, QRect(0, 52, 784, 608), LP::C::rowPicked)) {
            std::fprintf(stderr, "picked: no picked row\n");
            good = false;
        }
        // The accent check marks are looked for only in the strip x 20..49 below the toolbar.
        if (!anyPixel(picked, QRect(20, 52, 30, 608), LP::C::accent)) {
            std::fprintf(stderr, "picked: no accent check\n");
            good = false;
        }

        model.setSelection({});
        // An update to 1.4.0, with its text in the current language.
        model.setPendingUpdate(
            PendingUpdate{"1.4.0", language == InterfaceLanguage::english ? "is available." : "уже доступна."});
        const QImage offered = shoot(QStringLiteral("update"));
        good = screenshots::checkPixel(offered, {300, 55}, LP::C::bannerFill, QStringLiteral("update")) && good;
        // Row 103 (52 + 52 - 1) is searched for the banner edge first. The fallback is a one-pixel
        // column at x 300 spanning y 60..119.
        if (!rowHas(offered, 52 + 52 - 1, LP::C::bannerEdge) &&
            !anyPixel(offered, QRect(300, 60, 1, 60), LP::C::bannerEdge)) {
            std::fprintf(stderr, "update: no banner edge\n");
            good = false;
        }
    }
    return good;
}

}  // namespace lorvane

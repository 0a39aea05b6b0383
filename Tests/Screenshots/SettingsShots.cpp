/*
 * Fills the shared settings with chats, skipped versions and speaker diarization, writes
 * speaker-model listings to disk and keeps the hub offline. It then shows a RootView in a 1000 ×
 * 660 MainWindow switched to the settings screen. Each settings tab is shot in both languages,
 * with pixel checks measured from the SettingsScreen's origin. The general tab is also shot
 * scrolled to its end. Afterwards the chats, owner, skipped versions and diarization are set back,
 * so later parts in the same process start without them.
 */
#include "SettingsShots.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/Shell/MainWindow.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Settings/SettingsScreen.h"
#include "Lorvane/UI/Settings/SettingsTabStrip.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Files/PrivateFiles.h"
#include "Screenshot.h"
#include "Support/EventWait.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdio>

namespace lorvane {

namespace {

// Three approved chats, the first the owner, and two versions passed over.
void storeTheShownSettings(Settings& settings) {
    // The owner, 1001, is the first entry; the middle chat has a negative id. Each peer's name is
    // remembered before the ids are allowed.
    const std::pair<int64_t, const char*> chats[] = {
        {1001, "Анна"}, {-1002003004005, "Рабочая группа"}, {1003, "Борис"}};
    std::vector<int64_t> ids;
    for (const auto& [id, name] : chats) {
        settings.rememberTelegramPeer(id, name);
        ids.push_back(id);
    }
    settings.setTelegramAllowedChats(ids);
    settings.setTelegramOwnerChatID(1001);
    settings.setSkippedUpdateVersions({"1.3.0", "1.3.1"});
    settings.setDiarizationEnabled(true);
}

// The speaker models as a finished download leaves them listed, so the
// recognition tab names their listed size without asking the hub.
void keepSpeakerModelListings() {
    // Writes one listing per model folder, naming a single file with its size and a 64-character
    // digest field, atomically and with mode 0644.
    const auto keep = [](const std::filesystem::path& folder, std::string_view repository, const std::string& path,
                         std::int64_t size) {
        std::filesystem::create_directories(folder);
        const vokaline::RepositoryListing listing{std::string(repository), {{path, size, std::string(64, 'a'), ""}}};
        platform::writeFileAtomically(listing.json(), folder / vokaline::ListedRepository::listingFileName, 0644);
    };
    const std::filesystem::path cache = publishedDiarizerCacheDirectory();
    keep(cache / "segmentation", speakerSegmentationRepository, std::string(speakerSegmentationGraph), 5'905'441);
    keep(cache / "embedding", speakerEmbeddingRepository, "voxceleb_resnet34_LM.onnx", 26'530'309);
}

// The <tab> part of each file name; a value outside the four cases yields "tab".
const char* fileName(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "general";
        case SettingsTab::recognition: return "recognition";
        case SettingsTab::telegram: return "telegram";
        case SettingsTab::updates: return "updates";
    }
    return "tab";
}

}  // namespace

bool saveSettingsShots(Localizer& localizer, const QString& folder) {
    Settings& settings = Settings::shared();
    settings.setOnboardingStep(4);
    storeTheShownSettings(settings);
    // Nothing here reaches a hub; the listed size reaches the tab through the main queue.
    vokaline::DownloadUtils::enforceOffline = true;
    keepSpeakerModelListings();
    // Installed before the AppModel is made and held until return, so the listed sizes can reach
    // the recognition tab through the main queue.
    const auto mainQueue = QtMainQueue::install();
    const auto queue = ProcessingQueue::create({});
    AppModel model(queue, AppModelServices::standard());
    MainWindow window([] {});
    window.resize(1000, 660);
    window.move(0, 0);
    auto* root = new RootView(model, settings.onboardingStep(), RootViewServices{});
    window.setCentralWidget(root);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the main window never showed\n");
        return false;
    }
    // The sidebar item and the pending update are set only after the model has loaded.
    testing::processEventsPollingUntil([&] { return model.hasLoaded(); });
    model.setSidebarItem(SidebarItem::settings);
    // Gives the updates tab a newer version to show beside the two skipped ones.
    model.setPendingUpdate(PendingUpdate{"1.4.0", "уже доступна."});
    auto* screen = root->findChild<SettingsScreen*>();
    if (!screen) {
        std::fprintf(stderr, "no settings screen in the window\n");
        return false;
    }

    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    // Tab outer, language inner: each tab is chosen once, then shot in Russian and English, with
    // 400 ms for relayout after each language switch.
    for (SettingsTab tab : allSettingsTabs) {
        model.setSettingsTab(tab);
        for (const auto& [language, code] : languages) {
            localizer.setLanguage(language);
            QTest::qWait(400);
            const QString path =
                QDir(folder).filePath(QStringLiteral("settings-%1-%2.png").arg(QLatin1String(fileName(tab)), code));
            good = screenshots::saveGrab(window, path) && good;
            const QImage image = window.grab().toImage();
            // Offsets passed to at are measured from the settings screen's top-left, then moved
            // into window coordinates for the grab.
            const QPoint origin = screen->mapTo(&window, QPoint(0, 0));
            const auto at = [&](int x, int y) { return origin + QPoint(x, y); };
            // Title bar, its hairline, and the strip's hairline below it.
            good = screenshots::checkPixel(image, at(400, 8), LP::C::paperWarm, path) && good;
            good = screenshots::checkPixel(image, at(400, 51), LP::C::edgeToolbar, path) && good;
            good = screenshots::checkPixel(image, at(169, 500), LP::C::edgeRow, path) && good;
            good = screenshots::checkPixel(image, at(100, 500), LP::C::paper, path) && good;
            // The chosen row's fill near its right end, clear of the title.
            const SettingsTabRow* row = screen->tabStrip()->row(tab);
            // The point is 6 px in from the row's right end, on its middle line, mapped to window
            // coordinates.
            const QPoint fill = row->mapTo(&window, QPoint(row->width() - 6, row->height() / 2));
            good = screenshots::checkPixel(image, fill, LP::C::sidebar, path) && good;
            if (tab != SettingsTab::general) continue;
            // The language model's fields and key lie below the fold.
            QScrollBar* scroll = screen->content()->verticalScrollBar();
            // Only the general tab gets an end shot. Scrolling back to 0 afterwards makes the next
            // language's shot of this tab start at the top.
            scroll->setValue(scroll->maximum());
            QTest::qWait(200);
            good = screenshots::saveGrab(
                       window, QDir(folder).filePath(QStringLiteral("settings-general-end-%1.png").arg(code))) &&
                   good;
            scroll->setValue(0);
        }
    }
    // The shots that follow start from settings without chats or skipped versions.
    settings.setTelegramAllowedChats({});
    settings.setTelegramOwnerChatID(0);
    settings.setSkippedUpdateVersions({});
    settings.setDiarizationEnabled(false);
    return good;
}

}  // namespace lorvane

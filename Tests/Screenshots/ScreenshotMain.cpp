// The screenshot program of the interface: shows the gallery of the shared
// looks in Russian and then in English, saves each as a PNG grab
// ("gallery-ru.png", "gallery-en.png") in the folder given with --out, and
// with --root also the whole screen ("screen-ru.png", "screen-en.png"),
// checking there that the window's pixels reached the screen unchanged. Then
// the transcript screen in each of its states ("transcript-*-ru.png", ...),
// the menu-bar panel in its states ("panel-<state>-<ru|en>.png") and the
// library screen in its states ("library-<state>-<ru|en>.png") and the main
// window's content with its sidebar ("root-<state>-<ru|en>.png"), the
// first-run flow's pages ("onboarding-<state>-<ru|en>.png") and the tray
// agent's drop pad and service menu ("droppad-<ru|en>.png",
// "service-menu-<ru|en>.png"), and Qt's own dialogs as the program shows
// them ("save-dialog-", "overwrite-", "quit-alert-<ru|en>.png"). Run under a
// virtual X server with 96 dpi; the window sits at the top-left corner, where
// no window manager frames it. Settings and demo names come
// from a home folder of its own under the output folder. With --part NAME
// (gallery, transcript, panel, settings, library, root, onboarding, agent,
// dialogs) only that part is shot, each with a home of its own, so that the
// parts can run side by side in processes of their own.
#include "AgentShots.h"
#include "DialogShots.h"
#include "Gallery.h"
#include "LibraryShots.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/Look.h"
#include "OnboardingShots.h"
#include "PanelScreens.h"
#include "RootShots.h"
#include "Screenshot.h"
#include "SettingsShots.h"
#include "TranscriptShots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace lorvane;

// The parts of the pictures, in the order a whole run takes them.
const QStringList& partNames() {
    static const QStringList names = {
        QStringLiteral("gallery"),    QStringLiteral("transcript"), QStringLiteral("panel"),
        QStringLiteral("settings"),   QStringLiteral("library"),    QStringLiteral("root"),
        QStringLiteral("onboarding"), QStringLiteral("agent"),      QStringLiteral("dialogs")};
    return names;
}

struct Options {
    QString folder;
    bool screen = false;
    // Empty for every part.
    QString part;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const QString argument = QString::fromLocal8Bit(argv[index]);
        if (argument == QStringLiteral("--out") && index + 1 < argc)
            options.folder = QString::fromLocal8Bit(argv[++index]);
        else if (argument == QStringLiteral("--root"))
            options.screen = true;
        else if (argument == QStringLiteral("--part") && index + 1 < argc &&
                 partNames().contains(QString::fromLocal8Bit(argv[index + 1])))
            options.part = QString::fromLocal8Bit(argv[++index]);
        else
            return std::nullopt;
    }
    if (options.folder.isEmpty()) return std::nullopt;
    return options;
}

// A home of the program's own, so that nothing of the user's is read or written;
// a part run alone has its own, so that parts running together never share one.
void useOwnHome(const QDir& folder, const QString& part) {
    const QString home =
        folder.absoluteFilePath(part.isEmpty() ? QStringLiteral("home") : QStringLiteral("home-") + part);
    QDir(home).removeRecursively();
    const std::pair<const char*, QString> variables[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
        {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
        {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")},
        {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
    };
    for (const auto& [name, value] : variables) {
        QDir().mkpath(value);
        qputenv(name, value.toLocal8Bit());
    }
    // The gallery shows the demo mask's names.
    qputenv("LORVANE_DEMO", "1");
}

// Whether the screen picture shows `expected` where `button` has its fill.
bool fillReachedTheScreen(const QString& picture, QAbstractButton* button, const QColor& expected) {
    const QPoint point = button->mapToGlobal(QPoint(5, button->height() / 2));
    const std::optional<QColor> found = screenshots::pixelOf(picture, point);
    if (!found) return false;
    const auto channel = [](int a, int b) { return std::abs(a - b) <= 2; };
    if (channel(found->red(), expected.red()) && channel(found->green(), expected.green()) &&
        channel(found->blue(), expected.blue()))
        return true;
    std::fprintf(stderr, "%s: pixel (%d, %d) is %s, not %s\n", qPrintable(picture), point.x(), point.y(),
                 qPrintable(found->name()), qPrintable(expected.name()));
    return false;
}

const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                           {InterfaceLanguage::english, QStringLiteral("en")}};

// The gallery in each language, and with `screen` the whole screen's picture
// with the checks that its fills reached the screen.
bool shootGallery(Localizer& localizer, const QDir& folder, bool screen) {
    Gallery gallery(localizer);
    gallery.move(0, 0);
    gallery.show();
    if (!QTest::qWaitForWindowExposed(&gallery)) {
        std::fprintf(stderr, "the gallery never showed\n");
        return false;
    }
    bool good = true;
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        gallery.adjustSize();
        // A window is not made taller for text that wraps at its width: it is sized here.
        if (gallery.hasHeightForWidth())
            gallery.resize(gallery.width(), std::max(gallery.height(), gallery.heightForWidth(gallery.width())));
        QTest::qWait(400);
        good = screenshots::saveGrab(gallery, folder.filePath(QStringLiteral("gallery-%1.png").arg(code))) && good;
        if (!screen) continue;
        const QString picture = folder.filePath(QStringLiteral("screen-%1.png").arg(code));
        if (!screenshots::saveRootWindow(picture)) {
            good = false;
            continue;
        }
        good = fillReachedTheScreen(picture, gallery.restingPrimary(), LP::C::accent) && good;
        good = fillReachedTheScreen(picture, gallery.hoveredPrimary(), LP::C::accentDeep) && good;
    }
    return good;
}

bool shootTranscripts(Localizer& localizer, const QDir& folder) {
    bool good = true;
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        good = saveTranscriptScreens(folder, localizer, code) && good;
    }
    return good;
}

// Shoots the part named `part`; false when a picture was not saved or a check failed.
bool shootPart(const QString& part, Localizer& localizer, const QDir& folder, bool screen) {
    const QString path = folder.absolutePath();
    if (part == QStringLiteral("gallery")) return shootGallery(localizer, folder, screen);
    if (part == QStringLiteral("transcript")) return shootTranscripts(localizer, folder);
    if (part == QStringLiteral("panel")) return shootMenuPanel(localizer, path, screen);
    // Each tab in both languages ("settings-<tab>-<ru|en>.png").
    if (part == QStringLiteral("settings")) return saveSettingsShots(localizer, path);
    if (part == QStringLiteral("library")) return saveLibraryShots(localizer, path);
    if (part == QStringLiteral("root")) return saveRootShots(localizer, path);
    if (part == QStringLiteral("onboarding")) return saveOnboardingShots(localizer, path);
    if (part == QStringLiteral("agent")) return saveAgentShots(localizer, path);
    return saveDialogShots(localizer, path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: LorvaneScreenshot --out FOLDER [--root] [--part %s]\n",
                     qPrintable(partNames().join(QLatin1Char('|'))));
        return 2;
    }
    QDir folder(options->folder);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(options->folder));
        return 1;
    }
    useOwnHome(folder, options->part);

    QApplication application(argc, argv);
    LP::applyLook(application);
    const qreal dpi = application.primaryScreen()->logicalDotsPerInchY();
    if (dpi != 96) {
        std::fprintf(stderr, "the screen has %g logical dpi, not 96\n", dpi);
        return 1;
    }
    // The pointer stays off the window, so only the states the gallery sets show.
    QCursor::setPos(application.primaryScreen()->geometry().bottomRight());

    Localizer& localizer = Localizer::shared();
    bool good = true;
    for (const QString& part : partNames())
        if (options->part.isEmpty() || part == options->part)
            good = shootPart(part, localizer, folder, options->screen) && good;
    return good ? 0 : 1;
}

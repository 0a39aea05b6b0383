/*
 * Tests for the app delegate's main window: its localized menu strip, the export and edit items,
 * the first show and hiding on close, saved geometry, opening settings, the about panel, and probe
 * mode driven by environment variables. Most tests launch the fixture's delegate, then inspect the
 * window or model it exposes and drive it by triggering menu actions. menuLines flattens the whole
 * menu bar into comparable strings, and itemWithShortcut finds an item by its key. Probe tests
 * fill `environment` before building a fresh LorvaneAppDelegate from `services()`, because the
 * probe is read at launch; they then poll the model until the expected state appears.
 */
#include "AppDelegateFixture.h"
#include "Lorvane/App/Model/AppModel.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using namespace std::chrono_literals;

// The menu strip as lines: each menu's title, then its items ("title | key",
// "---" for a separator, "title >" for a submenu followed by its items).
std::vector<std::string> menuLines(const QMenuBar& bar) {
    std::vector<std::string> lines;
    // A lambda cannot name itself, so the generic `self` parameter passes the lambda back in for
    // recursion. Each submenu level adds two spaces of indent: "Export as >" sits at two spaces
    // and its formats at four.
    const auto addItems = [&lines](const QMenu& menu, const std::string& indent, auto& self) -> void {
        for (const QAction* item : menu.actions()) {
            if (item->isSeparator()) {
                lines.push_back(indent + "---");
            } else if (item->menu()) {
                // A submenu gets a header line ending in " >", and its own items follow directly
                // below it, one level deeper.
                lines.push_back(indent + item->text().toStdString() + " >");
                self(*item->menu(), indent + "  ", self);
            } else {
                std::string line = indent + item->text().toStdString();
                // Items without a shortcut print their title alone, as in "Markdown (.md)".
                // PortableText keeps the key text platform-neutral ("Ctrl+,"), so the expected
                // lists hold on every platform.
                if (!item->shortcut().isEmpty())
                    line += " | " + item->shortcut().toString(QKeySequence::PortableText).toStdString();
                lines.push_back(line);
            }
        }
    };
    // Each top-level action becomes a bracketed title such as "[Файл]", followed by its menu's
    // items at two spaces.
    for (const QAction* menu : bar.actions()) {
        lines.push_back("[" + menu->text().toStdString() + "]");
        addItems(*menu->menu(), "  ", addItems);
    }
    return lines;
}

// Only the direct items of each top-level menu are searched, not submenus, and the first match
// wins. On no match it returns nullptr, and the callers below trigger the result without checking,
// so the key must exist.
QAction* itemWithShortcut(const QMenuBar& bar, const QKeySequence& key) {
    for (const QAction* menu : bar.actions())
        for (QAction* item : menu->menu()->actions())
            if (item->shortcut() == key) return item;
    return nullptr;
}

class AppDelegateWindow : public AppDelegateTest {};

// The fixture starts in Russian, so the first expected strip is Russian. Switching the localizer
// afterwards must rewrite titles, the window title and the display name without a relaunch, while
// shortcuts stay the same.
TEST_F(AppDelegateWindow, TheMenuFollowsTheInterfaceLanguageAtOnce) {
    delegate().launch();
    ASSERT_NE(delegate().window(), nullptr);
    const std::vector<std::string> russian = {"[Лорвейн]",
                                              "  О программе «Лорвейн»",
                                              "  ---",
                                              "  Настройки… | Ctrl+,",
                                              "  ---",
                                              "  Скрыть «Лорвейн» | Ctrl+H",
                                              "  Завершить «Лорвейн» | Ctrl+Q",
                                              "[Файл]",
                                              "  Открыть… | Ctrl+O",
                                              "  ---",
                                              "  Экспортировать снова | Ctrl+E",
                                              "  Экспортировать в >",
                                              "    Markdown (.md)",
                                              "    Веб-страница (.html)",
                                              "    PDF (.pdf)",
                                              "  ---",
                                              "  Отменить обработку | Ctrl+.",
                                              "[Правка]",
                                              "  Копировать | Ctrl+C",
                                              "  Выбрать всё | Ctrl+A"};
    EXPECT_EQ(menuLines(*delegate().window()->menuBar()), russian);
    EXPECT_EQ(delegate().window()->windowTitle(), "Лорвейн");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Лорвейн");

    // Setting the language alone has to retranslate the menu, because nothing else is called
    // before the next comparison.
    localizer.setLanguage(InterfaceLanguage::english);
    const std::vector<std::string> english = {"[Lorvane]",
                                              "  About Lorvane",
                                              "  ---",
                                              "  Settings… | Ctrl+,",
                                              "  ---",
                                              "  Hide Lorvane | Ctrl+H",
                                              "  Quit Lorvane | Ctrl+Q",
                                              "[File]",
                                              "  Open… | Ctrl+O",
                                              "  ---",
                                              "  Export again | Ctrl+E",
                                              "  Export as >",
                                              "    Markdown (.md)",
                                              "    Web page (.html)",
                                              "    PDF (.pdf)",
                                              "  ---",
                                              "  Cancel processing | Ctrl+.",
                                              "[Edit]",
                                              "  Copy | Ctrl+C",
                                              "  Select All | Ctrl+A"};
    EXPECT_EQ(menuLines(*delegate().window()->menuBar()), english);
    EXPECT_EQ(delegate().window()->windowTitle(), "Lorvane");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Lorvane");
    // Index 1 is the File menu. Every File item that has a shortcut must be an application-wide
    // shortcut, so its key works in any of the program's windows, not just the main one.
    for (const QAction* item : delegate().window()->menuBar()->actions()[1]->menu()->actions()) {
        if (!item->shortcut().isEmpty()) {
            EXPECT_EQ(item->shortcutContext(), Qt::ApplicationShortcut);
        }
    }
}

TEST_F(AppDelegateWindow, TheExportItemsCarryTheFormatsAndExportAsTakesOnlyARawValue) {
    delegate().launch();
    // Index 3 of the File menu is "Export as" (after Open, the separator and Export again). Its
    // items carry format keys in their data, and triggering an item passes that data on.
    QMenu* exportAs = delegate().window()->menuBar()->actions()[1]->menu()->actions()[3]->menu();
    std::vector<std::string> data;
    for (const QAction* item : exportAs->actions()) data.push_back(item->data().toString().toStdString());
    EXPECT_EQ(data, (std::vector<std::string>{"markdown", "html", "pdf"}));

    const TranscriptRecord record = recordNamed("встреча.m4a");
    delegate().model()->open(record);
    // Of these three calls, only the string "txt" opens a save panel. "plainText" and the integer
    // 3 are dropped, so exportAs takes only a string naming a format as it stands. The panel
    // detail is the record name plus the extension: "встреча.m4a" gives "встреча.m4a.txt".
    delegate().exportAs(QVariant(QStringLiteral("plainText")));
    delegate().exportAs(QVariant(QStringLiteral("txt")));
    delegate().exportAs(QVariant(3));
    ASSERT_EQ(dialogs->panels.size(), 1u);
    EXPECT_EQ(dialogs->panels[0].detail, "встреча.m4a.txt");

    // Item 1 carries "html", so the second panel suggests "встреча.m4a.html".
    exportAs->actions()[1]->trigger();
    ASSERT_EQ(dialogs->panels.size(), 2u);
    EXPECT_EQ(dialogs->panels[1].detail, "встреча.m4a.html");
    // Export again repeats the last format the menu asked for.
    itemWithShortcut(*delegate().window()->menuBar(), QKeySequence(Qt::CTRL | Qt::Key_E))->trigger();
    // Export again, triggered through Ctrl+E, reuses html, the format the menu last asked for, not
    // the "txt" passed straight to exportAs.
    ASSERT_EQ(dialogs->panels.size(), 3u);
    EXPECT_EQ(dialogs->panels[2].detail, "встреча.m4a.html");
}

TEST_F(AppDelegateWindow, CancelProcessingAndTheEditItemsActOnTheirTargets) {
    delegate().launch();
    // Handing one file to the delegate queues it, so Cancel processing (Ctrl+.) has an item to
    // mark cancelled.
    delegate().application({folder / "a.m4a"});
    const QMenuBar& bar = *delegate().window()->menuBar();
    itemWithShortcut(bar, QKeySequence(Qt::CTRL | Qt::Key_Period))->trigger();
    EXPECT_EQ(delegate().queue()->items()[0].state.kind, QueueItemState::Kind::cancelled);

    // A line edit and a button are added to the central widget so focus can move between a target
    // that can copy and select and one that cannot.
    auto* field = new QLineEdit(QStringLiteral("текст"), delegate().window()->centralWidget());
    auto* button = new QPushButton(QStringLiteral("кнопка"), delegate().window()->centralWidget());
    field->show();
    button->move(0, 40);
    button->show();
    QAction* copy = itemWithShortcut(bar, QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction* selectAll = itemWithShortcut(bar, QKeySequence(Qt::CTRL | Qt::Key_A));
    // Focus changes only take effect in an active window, so the test activates the window and
    // waits for it before setting focus.
    QApplication::setActiveWindow(delegate().window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate().window()));
    field->setFocus();
    // Focus arrives through the event loop, so the test polls for it before reading the items'
    // enabled state.
    waitFor([&] { return QApplication::focusWidget() == field; });
    EXPECT_TRUE(copy->isEnabled() && selectAll->isEnabled());
    // Select All acts on the focused line edit and selects its whole text.
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), "текст");

    button->setFocus();
    waitFor([&] { return QApplication::focusWidget() == button; });
    // With a button focused, there is nothing to copy or select, so both Edit items turn off.
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(selectAll->isEnabled());
}

TEST_F(AppDelegateWindow, TheFirstShowMakesTheModelThenALightWindowThatClosingOnlyHides) {
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    // A dark application palette is installed first to show that the window still draws white. The
    // palette colours and a rendered pixel at the centre are both checked.
    QApplication::setPalette(dark);
    // With opening at launch turned off, showWindow is the first show. It must create the model as
    // well as the window, 1000×660 with a minimum of 820×520.
    settings.setOpenWindowAtLaunch(false);
    delegate().launch();
    delegate().showWindow();
    QMainWindow* window = delegate().window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(delegate().model(), nullptr);
    EXPECT_EQ(window->size(), QSize(1000, 660));
    EXPECT_EQ(window->minimumSize(), QSize(820, 520));
    EXPECT_EQ(window->windowTitle(), "Лорвейн");
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(window->centralWidget()->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xFF));
    // grab() renders the real pixels, catching a white palette that a stylesheet or child widget
    // paints over.
    const QImage shot = window->centralWidget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(0xFF, 0xFF, 0xFF));
    // The earlier palette is restored so later tests do not inherit the dark one.
    QApplication::setPalette(before);

    AppModel* model = delegate().model();
    model->setSearch("встреча");
    // Closing only hides: showing again returns the same window and model, and state such as the
    // search text survives.
    window->close();
    EXPECT_FALSE(window->isVisible());
    delegate().showWindow();
    EXPECT_EQ(delegate().window(), window);
    EXPECT_EQ(delegate().model(), model);
    EXPECT_EQ(model->search(), "встреча");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppDelegateWindow, TheGeometryIsSavedAndTheNextRunRestoresIt) {
    delegate().launch();
    QMainWindow* window = delegate().window();
    window->resize(900, 600);
    window->move(40, 30);
    window->close();  // hiding saves
    // Hiding writes the geometry into defaults under the key "LorvaneMainWindow".
    ASSERT_TRUE(defaults.data("LorvaneMainWindow"));

    // A second delegate built from the same services reads those defaults at launch and gets the
    // 900×600 size back.
    LorvaneAppDelegate next(services());
    next.launch();
    ASSERT_NE(next.window(), nullptr);
    EXPECT_EQ(next.window()->size(), QSize(900, 600));
}

TEST_F(AppDelegateWindow, OpenSettingsClosesTheTranscriptAndSelectsSettingsOnce) {
    delegate().launch();
    AppModel& model = *delegate().model();
    model.open(recordNamed("встреча.m4a"));
    int changes = 0;
    // The counter shows that the second openSettings call, with settings already selected, emits
    // no further sidebar change.
    QObject::connect(&model, &AppModel::sidebarItemChanged, [&] { ++changes; });
    delegate().openSettings();
    EXPECT_FALSE(model.openRecord());
    EXPECT_EQ(model.sidebarItem(), SidebarItem::settings);
    delegate().openSettings();
    EXPECT_EQ(changes, 1);
}

TEST_F(AppDelegateWindow, TheAboutPanelNamesTheProgramItsVersionItsPromiseAndTheModelsAuthors) {
    delegate().launch();
    // The same checks run in each language, and each round changes the language before the panel
    // is shown.
    for (const auto& [language, name, version, credits, modelCredits, speakerModelCredits] :
         {std::tuple{InterfaceLanguage::russian, "Лорвейн", "Версия 0.1.0",
                     "Распознавание речи выполняется на этом компьютере и никуда не отправляется.",
                     "Модель распознавания Parakeet TDT 0.6B v3 — авторы NVIDIA, лицензия CC-BY-4.0; "
                     "её ONNX-версию опубликовал istupakov.",
                     "Модели разделения говорящих: сегментация pyannote segmentation 3.0 (лицензия MIT; её "
                     "ONNX-версию опубликовало onnx-community) и модель голосов WeSpeaker ResNet34, обученная на "
                     "VoxCeleb (лицензия CC-BY-4.0)."},
          std::tuple{InterfaceLanguage::english, "Lorvane", "Version 0.1.0",
                     "Speech recognition runs on this computer and is never sent anywhere.",
                     "Speech recognition model Parakeet TDT 0.6B v3 by NVIDIA, licensed under CC-BY-4.0; "
                     "ONNX export published by istupakov.",
                     "Speaker models: pyannote segmentation 3.0 (MIT licence; ONNX export published by "
                     "onnx-community) and WeSpeaker's ResNet34 speaker embedding trained on VoxCeleb (licensed under "
                     "CC-BY-4.0)."}}) {
        localizer.setLanguage(language);
        // Any about panel left from the previous round is closed and the loop settled, so the
        // search below finds only the newly shown panel.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("lorvane::AboutPanel")) widget->close();
        settle();
        delegate().showAbout();
        QWidget* panel = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("lorvane::AboutPanel") && widget->isVisible()) panel = widget;
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->findChild<QLabel*>("name")->text(), name);
        EXPECT_EQ(panel->findChild<QLabel*>("version")->text(), version);
        const QLabel* creditsLabel = panel->findChild<QLabel*>("credits");
        EXPECT_EQ(creditsLabel->text(), credits);
        EXPECT_EQ(panel->findChild<QLabel*>("modelCredits")->text(), modelCredits);
        EXPECT_EQ(panel->findChild<QLabel*>("speakerModelCredits")->text(), speakerModelCredits);
        // QFontInfo reports the resolved font, so the credits text must actually render at 11
        // pixels.
        EXPECT_EQ(QFontInfo(creditsLabel->font()).pixelSize(), 11);
    }
}

// --- Probe mode ---

TEST_F(AppDelegateWindow, EachProbeValueSetsItsState) {
    // Two local records whose timestamps differ, so "newer" has the larger Unix time.
    const TranscriptRecord older =
        recordNamed("Планёрка.m4a", RecordOrigin::local, "Текст.", platform::dateFromUnixSeconds(1700000000));
    const TranscriptRecord newer =
        recordNamed("Интервью.m4a", RecordOrigin::local, "Текст.", platform::dateFromUnixSeconds(1750000000));
    store.update(older);
    store.update(newer);
    // One probe value, an optional LORVANE_PROBE_RECORD value, and the predicate the model must
    // reach.
    struct Case {
        std::string probe;
        std::optional<std::string> record;
        std::function<bool(const AppModel&)> applied;
    };
    const std::vector<Case> cases = {
        {"library", {}, [](const AppModel& m) { return m.sidebarItem() == SidebarItem::all; }},
        {"settings", {}, [](const AppModel& m) { return m.sidebarItem() == SidebarItem::settings; }},
        {"telegram",
         {},
         [](const AppModel& m) {
             return m.sidebarItem() == SidebarItem::settings && m.settingsTab() == SettingsTab::telegram;
         }},
        {"updates", {}, [](const AppModel& m) { return m.settingsTab() == SettingsTab::updates; }},
        {"verbatim", "ПЛАНЁРК",
         [&](const AppModel& m) {
             return m.openRecord() && m.openRecord()->id == older.id && m.textMode() == TextMode::verbatim;
         }},
        {"readable", "нет такой",
         [&](const AppModel& m) {
             return m.openRecord() && m.openRecord()->id == newer.id && m.textMode() == TextMode::readable;
         }},
        {"drop", {}, [](const AppModel& m) { return m.isDropTargeted(); }},
        {"update",
         {},
         [](const AppModel& m) {
             return m.pendingUpdate() ==
                    PendingUpdate{"1.3", "быстрее распознаёт длинные записи и учитывает имена из конспекта."};
         }},
        {"picked", {}, [](const AppModel& m) { return m.selection().size() == 2; }},
    };
    // Each case gets a fresh delegate, because the environment is read at launch. waitFor also
    // requires both records to be loaded, and SCOPED_TRACE names the probe in any failure.
    for (const Case& probe : cases) {
        environment = {{"LORVANE_PROBE", probe.probe}};
        if (probe.record) environment["LORVANE_PROBE_RECORD"] = *probe.record;
        LorvaneAppDelegate launched(services());
        launched.launch();
        SCOPED_TRACE(probe.probe);
        waitFor([&] { return launched.model()->records().size() == 2 && probe.applied(*launched.model()); });
    }
}

TEST_F(AppDelegateWindow, UnknownOrMiscasedProbesAndAnEmptyLibraryChangeNothing) {
    // Probe names are case-sensitive ("Library" is not "library"), and unknown values are ignored.
    // The store is empty here, so nothing can open either.
    for (const std::string probe : {"Library", "summary", "panel", "nonsense"}) {
        environment = {{"LORVANE_PROBE", probe}};
        LorvaneAppDelegate launched(services());
        launched.launch();
        AppModel& model = *launched.model();
        // The sidebar is moved to telegram after launch, and five settle rounds give any deferred
        // probe handling the chance to overwrite it. The state must still be unchanged afterwards.
        launched.model()->setSidebarItem(SidebarItem::telegram);
        for (int round = 0; round < 5; ++round) settle();
        EXPECT_EQ(model.sidebarItem(), SidebarItem::telegram) << probe;
        EXPECT_FALSE(model.openRecord()) << probe;
    }
}

TEST_F(AppDelegateWindow, PickedWithOneRecordSelectsIt) {
    store.update(recordNamed("одна.m4a"));
    environment = {{"LORVANE_PROBE", "picked"}};
    delegate().launch();
    // With a single record in the library, "picked" selects exactly that one.
    waitFor([&] { return delegate().model()->selection().size() == 1; });
}

TEST_F(AppDelegateWindow, SavedShowsWorkingThenAfterTwoSecondsTheSavedFileWithoutWritingIt) {
    environment = {{"LORVANE_PROBE", "saved"}};
    delegate().launch();
    AppModel& model = *delegate().model();
    // The saved probe first shows a working status, set through the event loop.
    waitFor([&] { return model.exportStatus().has_value(); });
    EXPECT_EQ(model.exportStatus(), ExportStatus::working("Готовлю PDF…"));
    // The fixture's timer is driven by hand: at 1999 ms the status is still working, and 1 ms more
    // switches it to saved.
    timer.advance(1999ms);
    EXPECT_EQ(model.exportStatus(), ExportStatus::working("Готовлю PDF…"));
    timer.advance(1ms);
    EXPECT_EQ(model.exportStatus(), ExportStatus::saved(folder / "Поиск Honda HRV.pdf"));
    // The saved status names a file in the folder, but nothing is written to disk.
    EXPECT_FALSE(std::filesystem::exists(folder / "Поиск Honda HRV.pdf"));
}

}  // namespace
}  // namespace lorvane::testing

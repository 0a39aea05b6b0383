/*
 * Tests how the tray agent's drop controller takes files. It covers which paths count as
 * recordings, how folders expand, how data payloads become files in a new private folder, which
 * files the library already holds, and how the drag mark and drop pad follow a drag's entries,
 * leaves and drops. MenuBarDropTest adds helpers that write files in the fixture folder, read the
 * queue's paths and save library records. The queue takes dropped files asynchronously, so tests
 * wait on its size or on log lines. DropPadTimingTest drives the pad's delays with the fixture's
 * VirtualTimers, so every timing is exact in virtual milliseconds.
 */
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/Tray/PromisedRecordings.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "MenuBarAgentFixture.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Target = MenuBarDropController::Target;
using Paths = std::vector<fs::path>;

// Each path becomes a local-file URL in the given order, which the order checks below rely on.
std::unique_ptr<QMimeData> filesData(const Paths& files) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const fs::path& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data->setUrls(urls);
    return data;
}

Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Lookups that know no type at all, as for a file the database cannot place.
MediaTypeLookups unknownTypes() {
    // Both lookups answer application/octet-stream for any path, so only the controller's
    // extension list can accept a file.
    const auto octets = [](const fs::path&) {
        return QMimeDatabase().mimeTypeForName(QStringLiteral("application/octet-stream"));
    };
    return {octets, octets};
}

void setModified(const fs::path& file, int64_t unixSeconds) {
    const struct utimbuf times { static_cast<time_t>(unixSeconds), static_cast<time_t>(unixSeconds) };
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

class MenuBarDropTest : public MenuBarAgentTest {
protected:
    // Missing parent folders are made first, so names such as "talks/a.wav" work; contents default
    // to empty.
    fs::path file(const std::string& name, const std::string& contents = "") {
        const fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        testing::writeFile(path, contents);
        return path;
    }
    Paths queued() const {
        Paths files;
        for (const QueueItem& item : queue->items()) files.push_back(item.fileURL);
        return files;
    }
    // The record's creation time is createdAt and its stored path is source, the two values a drop
    // is compared against.
    void saveRecord(const fs::path& source, int64_t createdAt) {
        const Transcript transcript(source.filename().string(), 10, TranscriptionLanguage::automatic,
                                    platform::dateFromUnixSeconds(createdAt), 1, 1, {});
        store->update(TranscriptRecord(platform::UUID::random(), transcript, source.string(), RecordOrigin::local));
    }
    // Drops the files on the panel and waits for the queue to take its part.
    void dropOnPanel(const Paths& files, std::size_t expectQueued) {
        // expectQueued is the queue's total size after the drop, not the number of files added.
        const auto data = filesData(files);
        EXPECT_TRUE(agent().drops().dropped(*data));
        waitFor([&] { return queue->items().size() == expectQueued; });
    }
};

// Of talks, only a.wav and b.m4a count: the hidden file, the text file, the file in the subfolder,
// the FIFO and the self-pointing symlink are skipped, as are the missing file and the https URL.
TEST_F(MenuBarDropTest, AFolderGivesTheRecordingsDirectlyInsideIt) {
    const fs::path talks = folder / "talks";
    file("talks/a.wav");
    file("talks/b.m4a");
    file("talks/.hidden.wav");
    file("talks/notes.txt", "plain text");
    file("talks/inner/deep.wav");
    ASSERT_EQ(::mkfifo((talks / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink("loop.wav", talks / "loop.wav");
    const fs::path single = file("single.mp3");
    fs::create_directories(folder / "locked");
    file("locked/inside.wav");
    fs::permissions(folder / "locked", fs::perms::none);

    // An unreadable folder gives nothing (root reads it all the same).
    const bool readsEverything = ::geteuid() == 0;
    auto data = filesData({talks, folder / "missing.wav", folder / "locked", single, talks / "a.wav"});
    QList<QUrl> urls = data->urls();
    urls.insert(1, QUrl(QStringLiteral("https://example.com/a.wav")));
    data->setUrls(urls);
    const Paths found = MenuBarDropController::acceptableFiles(*data, MediaTypeLookups::system());
    // Permissions are restored right after the listing, before any assertion can stop the test, so
    // the temporary folder stays removable.
    fs::permissions(folder / "locked", fs::perms::owner_all);
    // Expected: a.wav and b.m4a from the folder, then single.mp3 and the repeated a.wav, plus
    // locked/inside.wav when running as root.
    ASSERT_EQ(found.size(), readsEverything ? 5u : 4u);
    // The folder's entries are compared sorted, as the test does not fix their listing order.
    EXPECT_EQ(sorted({found[0], found[1]}), (Paths{talks / "a.wav", talks / "b.m4a"}));
    const std::size_t next = readsEverything ? 3 : 2;
    if (readsEverything) {
        EXPECT_EQ(found[2], folder / "locked/inside.wav");
    }
    // No sorting and no de-duplication after the folder.
    EXPECT_EQ(found[next], single);
    EXPECT_EQ(found[next + 1], talks / "a.wav");
}

TEST_F(MenuBarDropTest, WhatCountsAsARecording) {
    const fs::path opus = file("voice.opus");
    const fs::path text = file("notes.txt", "just words");
    const fs::path fakeMp3 = file("x.mp3", "just words, not sound");
    // Under unknownTypes only voice.opus is taken, so the extension list covers opus but not mp3.
    // The system database accepts x.mp3 by its name despite its text contents, and notes.txt is
    // refused by both.
    const auto data = filesData({opus, text, fakeMp3});
    // The extension list catches what the type database does not place.
    EXPECT_EQ(MenuBarDropController::acceptableFiles(*data, unknownTypes()), (Paths{opus}));
    // The real database goes by the name first.
    EXPECT_EQ(MenuBarDropController::acceptableFiles(*data, MediaTypeLookups::system()), (Paths{opus, fakeMp3}));
}

// A drag of text files and a drag with no data at all are both ignored on entry and on every move.
TEST_F(MenuBarDropTest, ADragOfNothingAcceptableShowsTheRedMarkAndRefuses) {
    const auto texts = filesData({file("a.txt", "words"), file("b.txt", "more words")});
    QMimeData empty;
    for (const QMimeData* data : {texts.get(), &empty}) {
        EXPECT_EQ(agent().drops().dragEntered(*data, Target::icon), Qt::IgnoreAction);
        EXPECT_EQ(agent().markState(), MarkState::reject);
        for (int move = 0; move < 3; ++move)
            EXPECT_EQ(agent().drops().dragMoved(*data, Target::icon), Qt::IgnoreAction);
        // The tray's latest icon, rendered at 18 pixels, must have opaque pixels, and every one of
        // them must be the reject red 255, 59, 48.
        const QImage mark = tray->icons.back().pixmap(18).toImage();
        int red = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                if (qAlpha(mark.pixel(x, y)) == 255) {
                    EXPECT_EQ(QColor(mark.pixel(x, y)), QColor(255, 59, 48));
                    ++red;
                }
        EXPECT_GT(red, 0);
        // A refused drag schedules no pad, and its drop returns false and puts the mark back to
        // idle.
        EXPECT_FALSE(agent().drops().isPadScheduled());
        EXPECT_FALSE(agent().drops().dropped(*data));
        EXPECT_EQ(agent().markState(), MarkState::idle);
    }
    EXPECT_TRUE(queue->items().empty());
}

TEST_F(MenuBarDropTest, AFolderOfFiveThousandFilesIsListedOncePerDrag) {
    fs::create_directories(folder / "many");
    for (int index = 0; index < 5000; ++index) file("many/" + std::to_string(index) + ".m4a");
    const auto data = filesData({folder / "many"});
    EXPECT_EQ(agent().drops().dragEntered(*data, Target::icon), Qt::CopyAction);
    for (int move = 0; move < 40; ++move) EXPECT_EQ(agent().drops().dragMoved(*data, Target::icon), Qt::CopyAction);
    agent().drops().dragLeft();
    agent().drops().dragEntered(*data, Target::pad);
    // Entering, forty moves, leaving and re-entering on the pad belong to one drag, so the folder
    // is listed once.
    EXPECT_EQ(agent().drops().listings(), 1);
    agent().drops().endDrag();
    agent().drops().dragEntered(*data, Target::icon);
    // endDrag closes the drag, so the next entry lists the folder afresh.
    EXPECT_EQ(agent().drops().listings(), 2);
}

TEST_F(MenuBarDropTest, FileURLsWinOverRecordingsCarriedAsData) {
    LogCapture log;
    const fs::path talk = file("talk.wav");
    auto data = filesData({talk});
    // The ogg payload sits beside the file URL; only the file is queued, and the log counts one
    // file.
    data->setData(QStringLiteral("audio/ogg"), QByteArray("OggS-bytes"));
    EXPECT_TRUE(agent().drops().dropped(*data));
    waitFor([&] { return queue->items().size() == 1; });
    EXPECT_EQ(queued(), (Paths{talk}));
    EXPECT_TRUE(log.contains("Строка меню: принято на значок — 1 файл"));
    // A short real wait gives any payload written in the background time to appear before the
    // folder is checked for a drop folder.
    QTest::qWait(100);
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Дропнутое-"));
}

TEST_F(MenuBarDropTest, RecordingsCarriedAsDataArriveInANewPrivateFolder) {
    // Types are set before agent() first runs, since services() copies them into the drop
    // settings.
    types = unknownTypes();
    LogCapture log;
    QMimeData data;
    data.setData(QStringLiteral("audio/ogg"), QByteArray("first"));
    data.setData(QStringLiteral("audio/mpeg"), QByteArray("second"));
    data.setData(QStringLiteral("text/plain"), QByteArray("a caption"));
    EXPECT_EQ(agent().drops().dragEntered(data, Target::icon), Qt::CopyAction);
    EXPECT_EQ(agent().markState(), MarkState::drop);
    // This drag carries data and no file URLs, and it schedules no pad.
    EXPECT_FALSE(agent().drops().isPadScheduled());
    EXPECT_TRUE(agent().drops().dropped(data));
    // Two payloads are written, the ogg and the mpeg; the text payload is not among them.
    waitFor([&] { return log.contains("Приём: получено обещанных файлов — 2"); });
    waitFor([&] { return queue->items().size() == 1; });

    Paths folders;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().starts_with("Дропнутое-")) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    // The folder name is the prefix plus eight more bytes; sizes here are UTF-8 byte counts.
    EXPECT_EQ(name.size(), std::string("Дропнутое-").size() + 8);
    // The folder is open to its owner only (0700), and the file written in it is 0600.
    EXPECT_EQ(testing::fileMode(folders[0]), 0700u);
    // Only the ogg payload is a recording by its extension alone.
    EXPECT_EQ(queued(), (Paths{folders[0] / "Запись.oga"}));
    EXPECT_EQ(queue->items()[0].origin.kind, QueueItemOrigin::Kind::local);
    EXPECT_EQ(testing::readFile(folders[0] / "Запись.oga"), "first");
    EXPECT_EQ(testing::fileMode(folders[0] / "Запись.oga"), 0600u);
    // The mpeg payload is written beside it but not queued, because under unknownTypes mp3 is not
    // on the extension list.
    EXPECT_EQ(testing::readFile(folders[0] / "Запись.mp3"), "second");
}

TEST_F(MenuBarDropTest, RepeatedNamesAreNumberedAndAnUnwritableFolderFailsEachRecording) {
    // Three payloads with one name and extension become "Recording", "Recording (2)" and
    // "Recording (3)".
    const Paths written = writePromisedRecordings(
        {{"audio/ogg", "oga", "1"}, {"audio/ogg", "oga", "2"}, {"audio/ogg", "oga", "3"}}, folder.path(), "Recording");
    EXPECT_EQ(written, (Paths{folder / "Recording.oga", folder / "Recording (2).oga", folder / "Recording (3).oga"}));

    LogCapture log;
    // A regular file stands where the receiving folder should be, so no drop folder can be made
    // inside it.
    testing::writeFile(folder / "blocked", "a file where the folder should be");
    MenuBarAgentServices services = this->services();
    // Only this agent's receiving folder changes; the queue is shared with the fixture.
    services.drops.receivingFolder = [this] { return folder / "blocked"; };
    TrayMenuBarAgent blocked(queue, std::move(services));
    QMimeData data;
    data.setData(QStringLiteral("audio/ogg"), QByteArray("1"));
    data.setData(QStringLiteral("video/mp4"), QByteArray("2"));
    EXPECT_TRUE(blocked.drops().dropped(data));
    waitFor([&] { return log.contains("Приём: получено обещанных файлов — 0"); });
    const std::vector<std::string> lines = log.messages();
    const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Приём: обещанный файл не доехал — ");
    });
    // Each of the two payloads logs its own failure, and the count line reports 0.
    EXPECT_EQ(failures, 2);
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find(folder.path().string()), std::string::npos);
    // The turn that wrote the count would have queued what arrived.
    EXPECT_TRUE(queue->items().empty());
}

TEST_F(MenuBarDropTest, FilesTheLibraryHoldsUnchangedAreNotTakenAgain) {
    LogCapture log;
    const fs::path old = file("old.wav");
    const fs::path fresh = file("fresh.wav");
    const fs::path twice = file("twice.wav");
    // Traced cases: old is modified at 1,700,000,000, the same second as its record, so it is
    // unchanged. twice is modified at 1,700,000,500, before its newer record at 1,700,000,900, so
    // it counts as unchanged too, whereas the older record at 1,700,000,100 alone would mark it
    // changed. fresh has no record and is taken.
    setModified(old, 1'700'000'000);
    setModified(twice, 1'700'000'500);
    saveRecord(old, 1'700'000'000);  // the same second: unchanged
    // Two records of one path: the newer decides.
    saveRecord(twice, 1'700'000'100);
    saveRecord(twice, 1'700'000'900);

    // One file of the three is queued, and the log names both the three received and the two
    // skipped.
    dropOnPanel({old, fresh, twice}, 1);
    EXPECT_EQ(queued(), (Paths{fresh}));
    EXPECT_TRUE(log.contains("Строка меню: принято на значок — 3 файла"));
    EXPECT_TRUE(log.contains("Строка меню: 2 записи уже в библиотеке и с тех пор не менялись — второй раз не берём"));

    // Touched since: taken at the next drop.
    setModified(old, 1'700'000'001);
    // One second past its record, old counts as changed, and the queue grows to 2.
    dropOnPanel({old}, 2);
    EXPECT_EQ(queued().back(), old);

    // A library that cannot be read keeps every file.
    libraryFails = true;
    // With readLibrary throwing, no file is filtered, so twice is queued although its record still
    // matches.
    dropOnPanel({twice}, 3);
    EXPECT_EQ(queued().back(), twice);
}

TEST_F(MenuBarDropTest, ADragDroppedOnTheOpenPanelIsQueuedWhileThePanelStays) {
    LogCapture log;
    const Paths files = {file("a.wav"), file("b.m4a")};
    // The panel is opened through the probe so that real drag events can be sent to its widget.
    agent().openForProbe("panel");
    ASSERT_TRUE(agent().isPanelVisible());
    const auto data = filesData(files);
    const QPoint point(40, 40);
    QDragEnterEvent enter(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(&agent().panel(), &enter);
    // Entering the panel sets the drop mark; the move is accepted, no pad is scheduled and the
    // panel stays open.
    EXPECT_EQ(agent().markState(), MarkState::drop);
    QDragMoveEvent move(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(&agent().panel(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_FALSE(agent().drops().isPadScheduled());
    EXPECT_TRUE(agent().isPanelVisible());

    // An item the panel has not shown yet: the end of the drag refreshes the open panel.
    add({{"earlier.wav", QueueItemState::waiting()}});
    QDropEvent drop(point, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(&agent().panel(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Right after the drop, the headline already counts the earlier item, while the two dropped
    // files reach the queue later.
    EXPECT_EQ(agent().panelModel().headline(), QStringLiteral("1 в работе"));
    waitFor([&] { return queue->items().size() == 3; });
    const Paths all = queued();
    // The dropped files follow earlier.wav in the order they were dragged.
    EXPECT_EQ(Paths(all.begin() + 1, all.end()), files);
    EXPECT_TRUE(log.contains("Строка меню: принято на значок — 2 файла"));
    EXPECT_TRUE(agent().isPanelVisible());
}

TEST_F(MenuBarDropTest, TheIconShowsTheQueueAgainWhenTheDragEnds) {
    add({{"talk.m4a", QueueItemState::running(PipelineStage::transcribing, 0.5)}});
    agent().updateMark();
    const auto data = filesData({file("a.wav")});
    agent().drops().dragEntered(*data, Target::icon);
    EXPECT_EQ(agent().markState(), MarkState::drop);
    agent().drops().dragLeft();
    // 200 virtual ms after the leave, the drag ends and the mark returns to the running item.
    timers.advance(200ms);
    EXPECT_EQ(agent().markState(), MarkState::working);
    EXPECT_FALSE(agent().drops().dragMark());
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// SetUp writes standup.wav and keeps one drag's data for the whole test; padOpen also makes the
// agent on first use.
class DropPadTimingTest : public MenuBarDropTest {
protected:
    void SetUp() override { data = filesData({file("standup.wav")}); }
    bool padOpen() { return agent().dropPad() != nullptr; }
    std::unique_ptr<QMimeData> data;
};

TEST_F(DropPadTimingTest, ThePadOpensHalfASecondAfterTheFirstEntryAndLaterEntriesKeepThatTime) {
    // Traced timing: the first entry at 0 sets the pad for 500. The second entry at 300 does not
    // move it, so there is no pad at 499 and it opens at 500.
    agent().drops().dragEntered(*data, Target::icon);
    timers.advance(300ms);
    agent().drops().dragEntered(*data, Target::icon);
    timers.advance(199ms);
    EXPECT_FALSE(padOpen());
    timers.advance(1ms);
    ASSERT_TRUE(padOpen());
    EXPECT_EQ(agent().dropPad()->view().detail(), QStringLiteral("standup.wav"));
    // The pad is 300 wide and, like the panel, its top sits at 23 + 1 + 6 = 30, below the tray
    // rect.
    EXPECT_EQ(agent().dropPad()->width(), 300);
    EXPECT_EQ(agent().dropPad()->y(), tray->rect.bottom() + 1 + 6);
}

TEST_F(DropPadTimingTest, ADragThatLeavesEarlyOpensNoPad) {
    agent().drops().dragEntered(*data, Target::icon);
    // Leaving at 290, before the pad's 500, cancels it; two more seconds open nothing, and the
    // drag mark is gone.
    timers.advance(290ms);
    agent().drops().dragLeft();
    timers.advance(2s);
    EXPECT_FALSE(padOpen());
    EXPECT_FALSE(agent().drops().dragMark());
}

TEST_F(DropPadTimingTest, LeavingEndsTheDragAMomentLaterUnlessItComesBack) {
    agent().drops().dragEntered(*data, Target::icon);
    timers.advance(500ms);
    ASSERT_TRUE(padOpen());
    // From the icon onto the pad within the moment: the drag and the pad stay.
    agent().drops().dragLeft();
    // Entering the pad 150 ms after leaving falls inside the 200 ms before the drag ends, so the
    // drag and the pad stay.
    timers.advance(150ms);
    agent().drops().dragEntered(*data, Target::pad);
    timers.advance(1s);
    EXPECT_TRUE(padOpen());
    EXPECT_EQ(agent().markState(), MarkState::drop);
    // Off the pad for good.
    agent().drops().dragLeft();
    // The final leave ends the drag at exactly 200 ms: the pad is open at 199, then closed with
    // the mark idle at 200.
    timers.advance(199ms);
    EXPECT_TRUE(padOpen());
    timers.advance(1ms);
    EXPECT_FALSE(padOpen());
    EXPECT_EQ(agent().markState(), MarkState::idle);
}

TEST_F(DropPadTimingTest, ADropOnThePadQueuesAndClosesItAtOnce) {
    agent().drops().dragEntered(*data, Target::icon);
    timers.advance(500ms);
    ASSERT_TRUE(padOpen());
    DropPadWindow* pad = agent().dropPad();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(pad, &enter);
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(pad, &move);
    // The pad accepts the move as a copy; the drop closes it at once, and the queue takes the file
    // afterwards.
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(pad, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(padOpen());
    waitFor([&] { return queue->items().size() == 1; });
}

TEST_F(DropPadTimingTest, TheMenuItemOpensAnEmptyPadOutsideADrag) {
    // The menu is rebuilt first so its actions exist; each trigger toggles the pad, opening it,
    // closing it, then opening it again.
    agent().rebuildServiceMenu();
    menuItem("Показать окно для перетаскивания")->trigger();
    ASSERT_TRUE(padOpen());
    // Opened from the menu, the pad has no detail and sets no drag mark.
    EXPECT_EQ(agent().dropPad()->view().detail(), QString());
    EXPECT_FALSE(agent().drops().dragMark());
    // Chosen again: closed.
    agent().rebuildServiceMenu();
    menuItem("Показать окно для перетаскивания")->trigger();
    EXPECT_FALSE(padOpen());

    // A click closes it.
    menuItem("Показать окно для перетаскивания")->trigger();
    ASSERT_TRUE(padOpen());
    QTest::mouseClick(agent().dropPad(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_FALSE(padOpen());

    // A drag of text over it shows the red mark, and its drop is refused
    // and ends the drag.
    menuItem("Показать окно для перетаскивания")->trigger();
    ASSERT_TRUE(padOpen());
    const auto texts = filesData({file("notes.txt", "just words")});
    QDragEnterEvent textEnter(QPoint(20, 20), Qt::CopyAction, texts.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(agent().dropPad(), &textEnter);
    EXPECT_EQ(agent().markState(), MarkState::reject);
    QDropEvent textDrop(QPoint(20, 20), Qt::CopyAction, texts.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(agent().dropPad(), &textDrop);
    EXPECT_FALSE(textDrop.isAccepted());
    EXPECT_FALSE(padOpen());
    EXPECT_EQ(agent().markState(), MarkState::idle);

    // A drop on it queues and closes it.
    menuItem("Показать окно для перетаскивания")->trigger();
    DropPadWindow* pad = agent().dropPad();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(pad, &enter);
    // Two virtual seconds after the drag enters, the menu-opened pad is still open; only the drop
    // closes it.
    timers.advance(2s);
    EXPECT_TRUE(padOpen());
    QDropEvent drop(QPoint(20, 20), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(pad, &drop);
    EXPECT_FALSE(padOpen());
    waitFor([&] { return queue->items().size() == 1; });
}

TEST_F(DropPadTimingTest, TheDetailNamesTheFilesAndAddsTheirLengthOnceMeasured) {
    // Lengths are in seconds and keyed by file name: 185 s is shown as 3 minutes, and a.wav, b.wav
    // and c.wav add up to 60 + 120 + 60 = 240 s, 4 minutes.
    lengths.set({{"standup.wav", 185}, {"a.wav", 60}, {"b.wav", 120}, {"c.wav", 60}});
    agent().drops().dragEntered(*data, Target::icon);
    timers.advance(500ms);
    ASSERT_TRUE(padOpen());
    // The length arrives after the pad opens, so the test waits for the detail to change.
    waitFor([&] { return agent().dropPad()->view().detail() == QStringLiteral("standup.wav · 3 минуты"); });
    agent().drops().endDrag();

    // A type that is never measured keeps the name alone.
    const auto opus = filesData({file("voice.opus")});
    agent().drops().dragEntered(*opus, Target::icon);
    timers.advance(500ms);
    // A short real wait gives a measurement time to arrive, had one been made.
    QTest::qWait(100);
    EXPECT_EQ(agent().dropPad()->view().detail(), QStringLiteral("voice.opus"));
    agent().drops().endDrag();

    const auto three = filesData({file("a.wav"), file("b.wav"), file("c.wav")});
    agent().drops().dragEntered(*three, Target::icon);
    timers.advance(500ms);
    waitFor([&] { return agent().dropPad()->view().detail() == QStringLiteral("3 записи · 4 минуты"); });
    agent().drops().endDrag();

    // One unmeasured file of five: no total.
    localizer.setLanguage(InterfaceLanguage::english);
    // d.wav has no length in the table, so one unmeasured file removes the total and only the
    // count is shown.
    const auto five = filesData({file("a.wav"), file("b.wav"), file("c.wav"), file("standup.wav"), file("d.wav")});
    agent().drops().dragEntered(*five, Target::icon);
    timers.advance(500ms);
    QTest::qWait(100);
    EXPECT_EQ(agent().dropPad()->view().detail(), QStringLiteral("5 recordings"));
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(dropPadDetail({"/a.wav", "/b.wav", "/c.wav", "/d.wav", "/e.wav"}, *durations, localizer),
              QStringLiteral("5 записей"));
}

}  // namespace
}  // namespace lorvane

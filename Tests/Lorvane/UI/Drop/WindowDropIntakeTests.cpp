#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/UI/Drop/DroppedFiles.h"
#include "Lorvane/UI/Drop/WindowDropIntake.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Files/Folders.h"
#include "Support/EventWait.h"
#include "Support/TestEnvironment.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

// Counts the queue's changes: one add() that takes files is one change.
class ChangeCounter : public ProcessingQueueObserver {
public:
    void queueDidChange(ProcessingQueue&) override { ++changes; }
    int changes = 0;
};

class WindowDropIntakeTest : public testing::AppModelTest {
protected:
    WindowDropIntakeTest() {
        queue->setObserver(counter);
        auto* layout = new QVBoxLayout(&area);
        field = new QLineEdit;
        layout->addWidget(field);
        layout->addStretch();
        area.resize(600, 400);
    }
    void SetUp() override { intake = std::make_unique<WindowDropIntake>(area, model(), localizer, pool()); }
    ~WindowDropIntakeTest() override { intake.reset(); }

    virtual platform::TaskPool& pool() { return platform::TaskPool::shared(); }

    // Sends the events of a drag that enters `widget` and is dropped there;
    // answers whether the drop was taken.
    bool drop(const QMimeData& data, QWidget* widget = nullptr) {
        widget = widget ? widget : &area;
        const QPointF point(20, 20);
        QDragEnterEvent enter(point.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(widget, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(widget, &dropped);
        EXPECT_FALSE(model().isDropTargeted());
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }
    // Waits for the completion of a drop, seen as the intake's log line or,
    // for a drop that yields nothing, a turn of the main queue after the pool's work.
    void settle() {
        bool done = false;
        platform::TaskPool::shared().post(
            [&](std::stop_token) { platform::postToMain([&] { platform::postToMain([&] { done = true; }); }); });
        testing::processEventsPollingUntil([&] { return done; });
    }
    std::vector<fs::path> queuedFiles() const {
        std::vector<fs::path> files;
        for (const QueueItem& item : queue->items()) files.push_back(item.fileURL);
        return files;
    }
    std::vector<std::string> intakeLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : capture.messages()) {
            if (line.starts_with("Приём")) lines.push_back(line);
        }
        return lines;
    }
    std::vector<fs::path> dropFolders() const {
        std::vector<fs::path> folders;
        const fs::path parent = platform::folders::privateTemporary();
        if (!fs::exists(parent)) return folders;
        for (const auto& entry : fs::directory_iterator(parent)) folders.push_back(entry.path());
        return folders;
    }
    static QMimeData* payload(std::vector<std::pair<QString, QByteArray>> formats) {
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : formats) data->setData(format, bytes);
        return data;
    }

    std::shared_ptr<ChangeCounter> counter = std::make_shared<ChangeCounter>();
    QWidget area;
    QLineEdit* field;
    std::unique_ptr<WindowDropIntake> intake;
    testing::TemporaryFolder folder;
    LogCapture capture;
};

TEST_F(WindowDropIntakeTest, AnyDragTargetsTheWindowUntilItLeavesOrDrops) {
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    int changes = 0;
    QObject::connect(&model(), &AppModel::isDropTargetedChanged, [&] { ++changes; });
    QMimeData data;
    data.setText("whatever");

    QDragEnterEvent enter(QPoint(300, 300), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(model().isDropTargeted());

    // Crossing into the text field leaves the area and enters the field in
    // one turn: the window stays targeted, without a flicker.
    QDragLeaveEvent leaveArea;
    QApplication::sendEvent(&area, &leaveArea);
    QDragEnterEvent enterField(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &enterField);
    EXPECT_TRUE(enterField.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &move);
    EXPECT_TRUE(move.isAccepted());
    QTest::qWait(20);
    EXPECT_TRUE(model().isDropTargeted());
    EXPECT_EQ(changes, 1);

    QDragLeaveEvent leave;
    QApplication::sendEvent(field, &leave);
    testing::processEventsPollingUntil([&] { return !model().isDropTargeted(); });

    // A drop into the text field is the window's too, and it does not type:
    // the text is kept as a payload like any other.
    EXPECT_TRUE(drop(data, field));
    EXPECT_TRUE(field->text().isEmpty());
    testing::processEventsPollingUntil([&] { return !queue->items().empty(); });
    EXPECT_EQ(queue->items()[0].fileURL.filename(), "Запись.txt");
}

TEST_F(WindowDropIntakeTest, QueuesTheDroppedFilesInOneAddInTheirOrder) {
    const struct {
        int files;
        const char* line;
    } cases[] = {{1, "Приём в окно: 1 файл"}, {3, "Приём в окно: 3 файла"}, {5, "Приём в окно: 5 файлов"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        queue->cancelAll();
        queue->clearFinished();
        counter->changes = 0;
        std::vector<fs::path> expected;
        QList<QUrl> urls;
        for (int i = 0; i < c.files; ++i) {
            // Reverse alphabetical, so sorting would show; the second is a folder,
            // taken as it is.
            const fs::path path = folder / ("case" + std::to_string(c.files) + "-" + std::string(1, char('z' - i)));
            if (i == 1) {
                fs::create_directories(path);
            } else {
                testing::writeFile(path, "not a recording");
            }
            expected.push_back(path);
            urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
            // Other URLs are left out without a word.
            if (i == 0) urls << QUrl("https://example.com/talk.mp3");
        }
        QMimeData data;
        data.setUrls(urls);
        EXPECT_TRUE(drop(data));
        testing::processEventsPollingUntil([&] { return !queue->items().empty(); });
        EXPECT_EQ(queuedFiles(), expected);
        EXPECT_EQ(counter->changes, 1);
        for (const QueueItem& item : queue->items()) EXPECT_EQ(item.origin.kind, QueueItemOrigin::local().kind);
        EXPECT_TRUE(capture.contains(c.line));
    }
    EXPECT_EQ(intakeLines().size(), 3u);
    EXPECT_TRUE(dropFolders().empty());
}

TEST_F(WindowDropIntakeTest, DropsWithNothingToTakeQueueNothingAndSayNothing) {
    QMimeData webOnly;
    webOnly.setUrls({QUrl("http://example.com/a.mp3"), QUrl("https://example.com/b.ogg")});
    std::unique_ptr<QMimeData> emptyAudio(payload({{"text/plain", "x"}, {"audio/mpeg", QByteArray()}}));
    QMimeData nothing;
    for (const QMimeData* data : {&webOnly, emptyAudio.get(), &nothing}) {
        EXPECT_TRUE(drop(*data));
    }
    settle();
    EXPECT_TRUE(queue->items().empty());
    EXPECT_TRUE(intakeLines().empty());
    EXPECT_TRUE(dropFolders().empty());
}

TEST_F(WindowDropIntakeTest, KeepsAPayloadAsItsAudioFormatInAFolderOfItsOwn) {
    const QByteArray sound("ID3\x03\x00 pretend mp3 frames", 24);
    std::unique_ptr<QMimeData> data(
        payload({{"text/plain", "caption"}, {"application/x-unknown-thing", "?"}, {"audio/mpeg", sound}}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(drop(*data));
    testing::processEventsPollingUntil([&] { return queue->items().size() == 3; });
    EXPECT_EQ(counter->changes, 3);

    const std::regex folderName("Дропнутое-[0-9A-F]{8}");
    std::set<fs::path> folders;
    for (const fs::path& file : queuedFiles()) {
        EXPECT_EQ(file.filename(), "Запись.mp3");
        EXPECT_EQ(file.parent_path().parent_path(), platform::folders::privateTemporary());
        EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), folderName)) << file;
        EXPECT_EQ(testing::fileMode(file.parent_path()), 0700u);
        EXPECT_EQ(testing::fileMode(file), 0600u);
        EXPECT_EQ(testing::readFile(file), sound.toStdString());
        folders.insert(file.parent_path());
    }
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_EQ(intakeLines(), std::vector<std::string>(3, "Приём в окно: 1 файл"));

    // The copy is named in the interface's language; a format without a
    // suffix of its own is kept under the bare name.
    localizer.setLanguage(InterfaceLanguage::english);
    std::unique_ptr<QMimeData> video(payload({{"video/mp4", "mp4 bytes"}}));
    std::unique_ptr<QMimeData> unknown(payload({{"application/x-lorvane-test", "bytes"}}));
    EXPECT_TRUE(drop(*video));
    EXPECT_TRUE(drop(*unknown));
    testing::processEventsPollingUntil([&] { return queue->items().size() == 5; });
    // Two drops at once may finish in either order.
    std::set<fs::path> names{queue->items()[3].fileURL.filename(), queue->items()[4].fileURL.filename()};
    EXPECT_EQ(names, (std::set<fs::path>{"Recording.mp4", "Recording"}));
}

TEST(DroppedPayloadFormat, PrefersAudioAndVideoOverEarlierFormats) {
    const struct {
        QStringList formats;
        QString chosen;
    } cases[] = {
        {{"text/plain", "audio/mpeg"}, "audio/mpeg"},
        {{"application/octet-stream", "video/quicktime", "audio/ogg"}, "video/quicktime"},
        // A type known by an alias still counts as the audio type it stands for.
        {{"text/html", "audio/x-wav"}, "audio/x-wav"},
        {{"text/plain", "image/png"}, "text/plain"},
        {{}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(droppedPayloadFormat(c.formats), c.chosen) << c.formats.join(",").toStdString();
}

TEST_F(WindowDropIntakeTest, AFolderThatCannotBeMadeIsLoggedWithoutAPath) {
    // A plain file where the private temporary folder belongs.
    const fs::path blocked = platform::folders::privateTemporary();
    fs::create_directories(blocked.parent_path());
    testing::writeFile(blocked, "in the way");
    std::unique_ptr<QMimeData> data(payload({{"audio/ogg", "OggS"}}));
    EXPECT_TRUE(drop(*data));
    testing::processEventsPollingUntil([&] { return !intakeLines().empty(); });
    settle();
    ASSERT_EQ(intakeLines().size(), 1u);
    EXPECT_TRUE(intakeLines()[0].starts_with("Приём: копию сделать не удалось — ")) << intakeLines()[0];
    EXPECT_EQ(intakeLines()[0].find('/'), std::string::npos) << intakeLines()[0];
    EXPECT_TRUE(queue->items().empty());
    fs::remove(blocked);
}

// A pool whose one worker waits at a gate until the test opens it.
class GatedPool {
public:
    GatedPool() {
        pool.post([this](std::stop_token) {
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return isOpen; });
        });
    }
    ~GatedPool() { open(); }
    void open() {
        {
            std::lock_guard lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;

public:
    // Last, so that it stops before the gate goes.
    platform::TaskPool pool{1};
};

class LargePayloadDropTest : public WindowDropIntakeTest {
protected:
    platform::TaskPool& pool() override { return gate.pool; }
    GatedPool gate;
};

TEST_F(LargePayloadDropTest, IsWrittenOffTheGuiThreadWhileTheEventLoopTurns) {
    const QByteArray big(48 * 1024 * 1024, 'a');
    std::unique_ptr<QMimeData> data(payload({{"audio/wav", big}}));
    EXPECT_TRUE(drop(*data));
    data.reset();  // the drag's data is gone once the drop event is over

    // The event loop keeps turning while the copy waits for the pool: the
    // drop returned without writing anything.
    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    probe.start(1);
    testing::processEventsPollingUntil([&] { return ticks >= 20; });
    EXPECT_TRUE(queue->items().empty());
    EXPECT_TRUE(dropFolders().empty());

    gate.open();
    testing::processEventsPollingUntil([&] { return !queue->items().empty(); });
    const fs::path copy = queue->items()[0].fileURL;
    EXPECT_EQ(copy.filename(), "Запись.wav");
    EXPECT_EQ(fs::file_size(copy), static_cast<uintmax_t>(big.size()));
    std::cout << "longest event-loop gap while the payload was written: " << longestGap << " ms\n";
    fs::remove_all(copy.parent_path());
}

}  // namespace
}  // namespace lorvane

/*
 * Checks MediaDurations, which measures playing time away from the main queue and delivers results
 * and callbacks on it. The tests observe it through CountingOpener, a wrapper around the opener
 * that counts openings per path, tracks how many are in progress at once, and can block them all
 * until released. Because results arrive on the shared run-loop main queue, each test pumps that
 * queue with runUntil. They check that each path is opened at most once, unreadable files yield no
 * duration and no callback, some extensions are skipped unopened, every waiting caller of a path
 * is called back, and no more than two files are in flight. The rough Russian duration wording is
 * covered too.
 */
#include "Lorvane/Program/MediaDurations.h"
#include "Platform/Concurrency/MainQueue.h"
#include "TestPaths.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path durationFixtures = LORVANE_DURATION_FIXTURES_DIR;
const fs::path importFixtures = LORVANE_IMPORT_FIXTURES_DIR;

platform::RunLoopMainQueue& mainQueue() { return platform::defaultRunLoopMainQueue(); }

// An opener that counts the files it is asked to open, how many are open at
// once, and can hold every opening until it is released.
class CountingOpener {
public:
    explicit CountingOpener(bool held = false) : held_(held) {}

    // Counts the call and raises open_ before waiting while held, so maxOpen_ shows how many
    // openings MediaDurations started at once. The lock is released around inner so other openings
    // can run in parallel.
    MediaDurations::Opener opener(MediaDurations::Opener inner = durationOfAudioFile) {
        return [this, inner](const fs::path& file) {
            std::unique_lock lock(mutex_);
            ++opens_[file];
            maxOpen_ = std::max(maxOpen_, ++open_);
            released_.wait(lock, [&] { return !held_; });
            lock.unlock();
            auto seconds = inner(file);
            lock.lock();
            --open_;
            return seconds;
        };
    }

    // notify_all wakes every opening blocked in wait, not just one.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }
    int opens(const fs::path& file) {
        std::lock_guard lock(mutex_);
        return opens_[file];
    }
    int totalOpens() {
        std::lock_guard lock(mutex_);
        int sum = 0;
        for (const auto& [file, count] : opens_) sum += count;
        return sum;
    }
    int maxOpen() {
        std::lock_guard lock(mutex_);
        return maxOpen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_;
    std::map<fs::path, int> opens_;
    int open_ = 0;
    int maxOpen_ = 0;
};

class MediaDurationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per process id keeps concurrently running test binaries apart.
        folder_ = fs::temp_directory_path() / ("media-durations-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Runs pending main-queue work for 50 ms before the folder is removed, so results already
        // posted are delivered first.
        mainQueue().runUntil([&] { return false; }, 50ms);
        fs::remove_all(folder_);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // Pumps the main queue until every given file has an answer or has been
    // opened and dropped; the counting opener says when all are through.
    void settle(MediaDurations& durations, CountingOpener& counter, int opens) {
        // An opening counts once it starts. The extra 100 ms lets results posted after the last
        // count reach the queue.
        ASSERT_TRUE(mainQueue().runUntil([&] { return counter.totalOpens() >= opens; }, 20s));
        mainQueue().runUntil([&] { return false; }, 100ms);
        (void)durations;
    }

    fs::path folder_;
};

TEST_F(MediaDurationsTest, MeasuresWavMp3AndM4aOnTheMainQueue) {
    CountingOpener counter;
    MediaDurations durations({.open = counter.opener()});
    const std::vector<fs::path> files = {durationFixtures / "tone-205s.wav", durationFixtures / "tone-60s.mp3",
                                         durationFixtures / "tone-60s.m4a"};
    const auto mainThread = std::this_thread::get_id();
    int callbacks = 0;
    bool onMain = true;
    // The callback fires once per file that gets a duration, and always on the main thread.
    durations.measure(files, [&] {
        ++callbacks;
        onMain = onMain && std::this_thread::get_id() == mainThread;
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return callbacks == 3; }, 20s));
    EXPECT_TRUE(onMain);
    EXPECT_NEAR(*durations.duration(files[0]), 205.0, 0.05);
    EXPECT_NEAR(*durations.duration(files[1]), 60.0, 0.1);
    EXPECT_NEAR(*durations.duration(files[2]), 60.0, 0.1);
    // 205 + 60 + 60 = 325 s, within the three tolerances added up.
    EXPECT_NEAR(*durations.total(files), 325.0, 0.25);

    // A second request for known files opens nothing and calls back nothing.
    durations.measure(files, [&] { ++callbacks; });
    mainQueue().runUntil([&] { return false; }, 100ms);
    EXPECT_EQ(callbacks, 3);
    for (const auto& file : files) EXPECT_EQ(counter.opens(file), 1) << file;
}

TEST_F(MediaDurationsTest, FilesWithoutAPlayingTimeGiveNoDurationNoCallbackAndAreNotAskedAgain) {
    const fs::path fifo = folder_ / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder_ / "folder.mp3");
    // Nothing here has a playing time: an empty file, text, random bytes, a bare header, a silent
    // video, a FIFO (opening one for reading blocks until a writer appears), a folder and a
    // missing path.
    const std::vector<fs::path> files = {
        write("empty.m4a", ""),
        write("notes.mp3", "just some text, not a recording\n"),
        importFixtures / "random.mp3",
        importFixtures / "header-only.wav",
        importFixtures / "silent-video.mp4",
        fifo,
        folder_ / "folder.mp3",
        folder_ / "missing.wav",
        // A WAV whose data chunk claims far more than the file holds.
        write("lying.wav", std::string("RIFF\xff\xff\xff\x7fWAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
                                       "\x00\x7d\x00\x00\x02\x00\x10\x00" "data\xff\xff\xff\x7f",
                                       44)
                               .append(64, '\0')),
    };
    CountingOpener counter;
    MediaDurations durations({.open = counter.opener()});
    int callbacks = 0;
    durations.measure(files, [&] { ++callbacks; });
    settle(durations, counter, static_cast<int>(files.size()));
    durations.measure(files, [&] { ++callbacks; });
    mainQueue().runUntil([&] { return false; }, 100ms);

    for (const auto& file : files) {
        EXPECT_EQ(counter.opens(file), 1) << file;
        // The lying WAV is left out of this check because either outcome is accepted for it.
        if (file.filename() != "lying.wav") {
            EXPECT_FALSE(durations.duration(file)) << file;
        }
    }
    // The lying header is answered from its own claim or not at all; never a hang.
    const int lyingCallbacks = durations.duration(files.back()) ? 1 : 0;
    // Only the lying WAV may have produced a callback.
    EXPECT_EQ(callbacks, lyingCallbacks);
}

TEST_F(MediaDurationsTest, SkippedExtensionsAreNeverOpenedAndEachPathIsOpenedOnce) {
    CountingOpener counter;
    MediaDurations durations({.open = counter.opener([](const fs::path&) { return std::optional<double>(10.0); })});
    // Extension matching ignores case, so .OPUS, .Oga and .MKV are skipped like their lowercase
    // forms.
    const std::vector<fs::path> skipped = {"/x/talk.OPUS", "/x/a.ogg", "/x/b.Oga", "/x/c.webm",
                                           "/x/d.MKV",     "/x/e.amr", "/x/f.wma"};
    int callbacks = 0;
    durations.measure(skipped, [&] { ++callbacks; });
    durations.measure({"/x/talk.OPUS"}, [&] { ++callbacks; });
    // A path repeated within one call is opened once and calls back once. Asking for it again once
    // it is known does nothing.
    durations.measure({"/x/one.wav", "/x/one.wav"}, [&] { ++callbacks; });
    ASSERT_TRUE(mainQueue().runUntil([&] { return callbacks >= 1; }, 10s));
    mainQueue().runUntil([&] { return false; }, 100ms);
    durations.measure({"/x/one.wav"}, [&] { ++callbacks; });
    mainQueue().runUntil([&] { return false; }, 100ms);

    EXPECT_EQ(counter.totalOpens(), 1);
    EXPECT_EQ(counter.opens("/x/one.wav"), 1);
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(durations.duration("/x/talk.OPUS"));
}

TEST_F(MediaDurationsTest, EveryCallerOfAPathStillBeingMeasuredIsCalledBackOnce) {
    // While openings are held, b.wav is already in flight when the second call asks for it, so
    // that caller waits on the same opening instead of starting another.
    CountingOpener counter(/*held=*/true);
    MediaDurations durations({.open = counter.opener([](const fs::path&) { return std::optional<double>(30.0); })});
    int first = 0;
    int second = 0;
    durations.measure({"/x/a.wav", "/x/b.wav"}, [&] { ++first; });
    durations.measure({"/x/b.wav"}, [&] { ++second; });
    mainQueue().drain();

    // total gives no value while any listed file is unknown, and 0 for an empty list.
    EXPECT_FALSE(durations.total({"/x/a.wav", "/x/b.wav"}));
    EXPECT_EQ(*durations.total({}), 0.0);
    counter.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return first == 2 && second == 1; }, 10s));
    mainQueue().runUntil([&] { return false; }, 100ms);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    // 30 + 30 = 60 once both openings finish.
    EXPECT_EQ(*durations.total({"/x/a.wav", "/x/b.wav"}), 60.0);
    EXPECT_EQ(counter.opens("/x/b.wav"), 1);
}

TEST_F(MediaDurationsTest, FiftyFilesOpenTwoAtATimeWhileTheMainQueueKeepsRunning) {
    CountingOpener counter(/*held=*/true);
    MediaDurations durations({.open = counter.opener([](const fs::path&) { return std::optional<double>(1.0); })});
    std::vector<fs::path> files;
    for (int index = 0; index < 50; ++index) files.push_back("/x/file-" + std::to_string(index) + ".wav");
    int callbacks = 0;
    durations.measure(files, [&] { ++callbacks; });

    // Every opening is held: the main queue still runs a probe that posts itself.
    int probes = 0;
    // The probe reposts itself until it has run 100 times. Reaching 100 while all openings are
    // held shows the main queue is not blocked by them.
    std::function<void()> probe = [&] {
        if (++probes < 100) mainQueue().post(probe);
    };
    mainQueue().post(probe);
    ASSERT_TRUE(mainQueue().runUntil([&] { return probes == 100; }, 10s));
    EXPECT_EQ(callbacks, 0);

    counter.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return callbacks == 50; }, 20s));
    // At most two openings were ever in progress, although 50 were requested at once.
    EXPECT_LE(counter.maxOpen(), 2);
    EXPECT_EQ(counter.totalOpens(), 50);
    EXPECT_EQ(*durations.total(files), 50.0);
}

TEST(FormatRoughDuration, WordsADurationRoughlyInRussian) {
    // Boundaries: under 59.5 s, negative and NaN read as less than a minute, while 59.5 s reads as
    // 1 минута. 3599 s stays in minutes as 59. From 3600 s the text switches to hours with
    // two-digit minutes, so 3659 s still gives 1 ч 00 мин and 7322 s gives 2 ч 02 мин. The noun
    // form changes after 21, 22, 25, 11 and 2, and 1e300 still formats.
    const std::vector<std::pair<double, std::string>> cases = {
        {59.4, "меньше минуты"}, {59.5, "1 минута"},   {-3, "меньше минуты"},     {std::nan(""), "меньше минуты"},
        {3599, "59 минут"},      {3600, "1 ч 00 мин"}, {3659, "1 ч 00 мин"},      {5400, "1 ч 30 мин"},
        {7322, "2 ч 02 мин"},    {1260, "21 минута"},  {1320, "22 минуты"},       {1500, "25 минут"},
        {660, "11 минут"},       {120, "2 минуты"},    {1e300, "100000 ч 00 мин"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatRoughDuration(seconds), text) << seconds;
}

}  // namespace
}  // namespace lorvane

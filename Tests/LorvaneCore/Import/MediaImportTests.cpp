/*
 * Checks MediaImport, which uses ffmpeg to turn audio and video sources into 16 kHz mono 16-bit
 * PCM WAV copies in a private temporary folder. It also covers finding ffmpeg among candidate
 * paths, typed failures, cancellation, reading WAV durations, cleaning up copies under a setting,
 * and sweeping old temporary files. Helpers walk RIFF chunks to read the output, build WAV headers
 * by hand, and catch the expected errors. The fixture clears the import folder and keeps an
 * optional importer that useCandidates rebuilds with other ffmpeg paths. Fake ffmpeg scripts exit
 * 0 on "-version" so they pass the probe, then act out a failure.
 */
#include "ImportTestSupport.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Import/MediaImportError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"

#include <chrono>
#include <cstring>
#include <regex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

using lorvane::ImportedAudio;
using lorvane::LogCapture;
using lorvane::MediaImport;
using lorvane::MediaImportError;
using namespace lorvane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The installed binary; every test that uses it assumes it exists at this path.
const fs::path realFFmpeg = "/usr/bin/ffmpeg";

// Fields read from the fmt chunk are the format tag (1 means PCM), channels, sample rate and bits
// per sample; dataBytes is the data chunk's declared size.
struct WavFacts {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::uint64_t dataBytes = 0;
};

// Reads width bytes starting at `at` as a little-endian number; bytes 0x80 0x3E give 0x3E80 =
// 16000. Each byte goes through unsigned char first so that high bytes do not sign-extend. There
// is no bounds check: the caller keeps at + width inside the string.
std::uint32_t little(const std::string& bytes, size_t at, size_t width) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Walks the RIFF chunks itself: nothing assumes the data at offset 44.
WavFacts wavFacts(const fs::path& wav) {
    const std::string bytes = readFile(wav);
    WavFacts facts;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // Chunks begin after the 12-byte RIFF/size/WAVE header, each with a 4-byte id and a 4-byte
    // size; the loop ends once fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little(bytes, at + 4, 4);
        if (id == "fmt ") {
            // Offsets into the fmt body: +8 is the format tag, +10 the channels, +12 the rate, +22
            // the bits (past byte rate at +16 and block align at +20).
            facts.format = static_cast<int>(little(bytes, at + 8, 2));
            facts.channels = static_cast<int>(little(bytes, at + 10, 2));
            facts.rate = static_cast<int>(little(bytes, at + 12, 4));
            facts.bits = static_cast<int>(little(bytes, at + 22, 2));
        } else if (id == "data") {
            facts.dataBytes = size;
        }
        // Chunk bodies are padded to an even length, so an odd size skips one extra byte; size 5
        // advances `at` by 14.
        at += 8 + size + (size & 1);
    }
    return facts;
}

// A PCM WAV header for 16-bit mono, the canonical 44 bytes or the extensible form.
std::string wavHeader(std::uint32_t rate, std::uint32_t dataBytes, bool extensible) {
    auto le = [](std::uint32_t value, int width) {
        std::string out;
        for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    // Fields are format tag, one channel, rate, byte rate rate*2, block align 2 and 16 bits. At
    // 16000 Hz the byte rate is 32000, so 32000 data bytes make one second.
    std::string format =
        le(extensible ? 0xFFFE : 1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2);
    if (extensible) {
        // cbSize, valid bits, channel mask, then the PCM sub-format GUID.
        format += le(22, 2) + le(16, 2) + le(4, 4);
        format += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    }
    std::string header = "WAVE";
    // The fmt body is 16 bytes in canonical form and 40 in extensible form (16 + 2 + 2 + 4 + 16).
    header += "fmt " + le(static_cast<std::uint32_t>(format.size()), 4) + format;
    header += "data" + le(dataBytes, 4);
    // The RIFF size counts everything after itself: "WAVE" (4), fmt (8 + 16) and the data header
    // (8) make 36, plus the data. The canonical header is therefore 44 bytes.
    return "RIFF" + le(static_cast<std::uint32_t>(header.size() + dataBytes), 4) + header;
}

// Expects importAudio to throw MediaImportError and returns it. Any progress callback counts as a
// failure, and so does a normal return.
MediaImportError importFailure(MediaImport& importer, const fs::path& source, std::stop_token stop = {}) {
    try {
        importer.importAudio(
            source, [](double) { ADD_FAILURE() << "progress on a failure"; }, stop);
    } catch (const MediaImportError& error) {
        return error;
    }
    ADD_FAILURE() << "no MediaImportError";
    return MediaImportError::cancelled();
}

// Counts only top-level .wav entries, so failures can be checked for leftover WAVs while other
// files are ignored.
size_t wavsInImportFolder() {
    size_t count = 0;
    for (const auto& entry : importFolderEntries()) count += entry.extension() == ".wav";
    return count;
}

// An import whose clock runs `ahead` of the system's: its sweep sees every file that much older.
MediaImport sweeper(MediaImport::Clock::duration ahead) {
    // The second constructor argument is the clock the sweep reads; the candidate list is empty
    // because sweeping never runs ffmpeg.
    return MediaImport({}, [ahead] { return MediaImport::Clock::now() + ahead; });
}

class MediaImportTest : public ::testing::Test {
protected:
    MediaImportTest() { clearImportFolder(); }

    TemporaryFolder tools;
    // Kept optional so that useCandidates can emplace a fresh importer with a different candidate
    // list in the same place.
    std::optional<MediaImport> importer{std::in_place, std::vector<fs::path>{realFFmpeg}};
    void useCandidates(std::vector<fs::path> candidates) { importer.emplace(std::move(candidates)); }
    MediaImportError failure(const fs::path& source, std::stop_token stop = {}) {
        return importFailure(*importer, source, stop);
    }
};

}  // namespace

// Each fixture yields exactly one progress call, with 1.0. The name is eight hex digits, a dash
// and the source name without its last extension, so "tone.opus.ogg" gives "tone.opus". The
// Russian locale is set while the log line is still expected to print "3.0" with a dot.
TEST_F(MediaImportTest, ConvertsEveryKindOfSourceTo16kMonoWavInThePrivateImportFolder) {
    ScopedEnvironment locale("LC_ALL", "ru_RU.UTF-8");
    LogCapture log;
    const std::pair<const char*, const char*> sources[] = {
        {"a.mp3", "a"},         {"tone.opus.ogg", "tone.opus"}, {"tone.m4a", "tone"}, {"tone-44k.wav", "tone-44k"},
        {"video.mp4", "video"},
    };
    for (const auto& [name, base] : sources) {
        SCOPED_TRACE(name);
        int progressCalls = 0;
        ImportedAudio audio = importer->importAudio(importFixture(name), [&](double value) {
            EXPECT_EQ(value, 1.0);
            ++progressCalls;
        });
        EXPECT_EQ(progressCalls, 1);
        EXPECT_EQ(audio.url.parent_path(), MediaImport::temporaryDirectory());
        EXPECT_TRUE(
            std::regex_match(audio.url.filename().string(), std::regex("[0-9A-F]{8}-" + std::string(base) + "\\.wav")))
            << audio.url;
        const WavFacts facts = wavFacts(audio.url);
        EXPECT_EQ(facts.format, 1);
        EXPECT_EQ(facts.channels, 1);
        EXPECT_EQ(facts.rate, 16000);
        EXPECT_EQ(facts.bits, 16);
        EXPECT_GT(facts.dataBytes, 0u);
        // Duration is samples over 16000, with two bytes per sample; 96000 data bytes give 48000
        // samples, which is 3.0 s.
        EXPECT_DOUBLE_EQ(audio.durationSeconds, static_cast<double>(facts.dataBytes / 2) / 16000.0);
        EXPECT_TRUE(audio.isTemporary);
    }
    const std::string folder = MediaImport::temporaryDirectory().string();
    // Both the import folder and its parent are limited to their owner (mode 0700).
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(MediaImport::temporaryDirectory().parent_path()), 0700u);
    EXPECT_EQ(MediaImport::temporaryDirectory(), platform::folders::caches() / "tmp" / "Lorvane");

    // Exactly one log line for a.mp3, with its sound length and the elapsed time to one decimal.
    const std::regex line("Импорт: a\\.mp3 → 3\\.0 с звука за [0-9]+\\.[0-9] с");
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& message) { return std::regex_match(message, line); }),
              1);

    // Importing the same source twice gives two distinct files, so a copy is never overwritten.
    auto first = importer->importAudio(importFixture("a.mp3"));
    auto second = importer->importAudio(importFixture("a.mp3"));
    EXPECT_NE(first.url, second.url);
}

// The wrapper records each argument list: first a "-version" probe, then the conversion. The
// source name starts with '-' and holds quotes, $( ) and apostrophes. It must reach ffmpeg as one
// argument after -i, with nothing expanded.
TEST_F(MediaImportTest, FfmpegGetsExactlyItsArgumentsWithoutAShell) {
    const fs::path record = tools / "runs";
    useCandidates({writeRecordingWrapper(tools / "bin" / "ffmpeg", realFFmpeg, record)});
    TemporaryFolder sources;
    const fs::path source = sources / "-Интервью \"3\" $(x) 'a'.final.mp3";
    fs::copy_file(importFixture("a.mp3"), source);

    ImportedAudio audio = importer->importAudio(source);
    // After the eight hex digits come the dash and the whole base name, leading '-' included; only
    // ".mp3" is replaced, so ".final" stays.
    EXPECT_EQ(audio.url.filename().string().substr(8), "--Интервью \"3\" $(x) 'a'.final.wav");
    auto runs = recordedRuns(record);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::vector<std::string>{"-version"});
    const std::vector<std::string> expected = {
        "-nostdin", "-hide_banner", "-loglevel", "error",     "-i", source.string(),   "-vn", "-ac", "1",
        "-ar",      "16000",        "-c:a",      "pcm_s16le", "-y", audio.url.string()};
    EXPECT_EQ(runs[1], expected);

    // The location found is remembered: no second probe.
    importer->importAudio(importFixture("a.mp3"));
    // Three runs in total: the second import reuses the remembered path and skips "-version".
    EXPECT_EQ(recordedRuns(record).size(), 3u);
}

TEST_F(MediaImportTest, FailuresAreTypedAndLeaveNoWav) {
    struct Case {
        const char* name;
        std::string source;
        std::optional<std::string> fakeFFmpeg;  // a script body in place of the real one
        MediaImportError::Kind kind;
        // Only the first 300 bytes are matched, because a message can carry up to a megabyte of
        // ffmpeg's stderr.
        std::string description;  // a regular expression, matched against the first 300 bytes
    };
    TemporaryFolder sources;
    // A directory with an audio extension exists, so it gets past the missing-file check and fails
    // inside ffmpeg instead.
    fs::create_directories(sources / "folder.mp3");
    const std::string megabyte(1 << 20, 'e');
    const Case cases[] = {
        {"no audio stream", importFixture("silent-video.mp4"), std::nullopt, MediaImportError::Kind::ffmpegFailed,
         "Не удалось извлечь звук \\(код 1\\): Output file #0 does not contain any stream"},
        {"random bytes", importFixture("random.mp3"), std::nullopt, MediaImportError::Kind::ffmpegFailed,
         "Не удалось извлечь звук \\(код 1\\): [\\s\\S]*random\\.mp3[\\s\\S]+"},
        {"a folder", (sources / "folder.mp3").string(), std::nullopt, MediaImportError::Kind::ffmpegFailed,
         "Не удалось извлечь звук \\(код 1\\): .+"},
        {"zero frames", importFixture("header-only.wav"), std::nullopt, MediaImportError::Kind::noAudioTrack,
         "В файле нет звуковой дорожки: header-only\\.wav"},
        {"silent failure", importFixture("a.mp3"), "[ \"$1\" = -version ] && exit 0\nexit 1",
         MediaImportError::Kind::ffmpegFailed, "Не удалось извлечь звук \\(код 1\\): "},
        {"killed by a signal", importFixture("a.mp3"), "[ \"$1\" = -version ] && exit 0\nkill -9 $$",
         MediaImportError::Kind::ffmpegFailed, "Не удалось извлечь звук \\(код 9\\): "},
        {"a megabyte of errors", importFixture("a.mp3"),
         "[ \"$1\" = -version ] && exit 0\nhead -c 1048576 /dev/zero | tr '\\0' e >&2\necho >&2\nexit 1",
         MediaImportError::Kind::ffmpegFailed, "Не удалось извлечь звук \\(код 1\\): e+"},
        {"errors that are not UTF-8", importFixture("a.mp3"),
         "[ \"$1\" = -version ] && exit 0\nprintf 'bad \\377 bytes' >&2\nexit 2", MediaImportError::Kind::ffmpegFailed,
         "Не удалось извлечь звук \\(код 2\\): "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.fakeFFmpeg) {
            useCandidates({writeScript(tools / testCase.name / "ffmpeg", *testCase.fakeFFmpeg)});
        } else {
            useCandidates({realFFmpeg});
        }
        auto error = failure(testCase.source);
        EXPECT_EQ(error.kind(), testCase.kind);
        // Each message holds ffmpeg's exit code, or the signal number when it was killed (9).
        // Since regex_match must match the whole text, the silent case and the non-UTF-8 case both
        // end right after ": " with no output appended.
        const std::string description = std::string(error.what()).substr(0, 300);
        EXPECT_TRUE(std::regex_match(description, std::regex(testCase.description))) << description;
        if (testCase.name == std::string("a megabyte of errors")) {
            // The echo adds a newline after the megabyte of e's, but output() holds exactly the
            // megabyte, so a trailing newline is trimmed.
            EXPECT_EQ(error.output(), megabyte);
        }
        // Every failure, a killed process included, leaves no WAV behind in the folder.
        EXPECT_EQ(wavsInImportFolder(), 0u);
    }
}

// A missing source fails as fileMissing before any ffmpeg lookup, so the wrapper never runs and
// its record file is never created.
TEST_F(MediaImportTest, MissingSourcesAndMissingFfmpeg) {
    LogCapture log;
    const fs::path record = tools / "runs";
    useCandidates({writeRecordingWrapper(tools / "bin" / "ffmpeg", realFFmpeg, record)});
    const fs::path missing = tools / "gone" / "a.mp3";
    auto error = failure(missing);
    EXPECT_EQ(error.kind(), MediaImportError::Kind::fileMissing);
    EXPECT_EQ(std::string(error.what()), "Файл не найден: " + missing.string());
    // Candidates are tried in order. A missing path and a non-executable file are skipped without
    // a log line, and one whose "-version" fails is logged once. Since the last candidate is also
    // absent, the result is ffmpegMissing.
    EXPECT_FALSE(fs::exists(record)) << "ffmpeg is not looked up";

    // Nothing runnable: a missing path, a file that may not be run, and one whose "-version" fails.
    const fs::path notExecutable = tools / "plain" / "ffmpeg";
    fs::create_directories(notExecutable.parent_path());
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    const fs::path broken = writeScript(tools / "broken" / "ffmpeg", "exit 1");
    const fs::path later = tools / "later" / "ffmpeg";
    useCandidates({tools / "nowhere" / "ffmpeg", notExecutable, broken, later});
    error = failure(importFixture("a.mp3"));
    EXPECT_EQ(error.kind(), MediaImportError::Kind::ffmpegMissing);
    EXPECT_EQ(std::string(error.what()),
              "Не найден ffmpeg — без него приложение не умеет читать файлы. Обычно он ставится вместе с программой; "
              "если её собирали вручную, установите его командой: sudo apt install ffmpeg");
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Импорт: " + broken.string() + " не запускается, пробую следующий ffmpeg"),
              1);
    // No log message names the non-executable candidate.
    for (const auto& message : messages) EXPECT_EQ(message.find(notExecutable.string()), std::string::npos);

    // Installed afterwards, it is found by the next import.
    writeRecordingWrapper(later, realFFmpeg, record);
    // A failed lookup is not remembered: the next import probes again and finds the newly
    // installed file.
    EXPECT_NO_THROW(importer->importAudio(importFixture("a.mp3")));
    EXPECT_EQ(importer->locateFFmpeg(), later);

    // Deleted after it was remembered: the launch fails, every time.
    fs::remove(later);
    // Once found, the path is remembered; after the file is removed, each import tries to launch
    // it and throws std::system_error instead of searching again.
    EXPECT_THROW(importer->importAudio(importFixture("a.mp3")), std::system_error);
    EXPECT_THROW(importer->importAudio(importFixture("a.mp3")), std::system_error);
}

TEST_F(MediaImportTest, AStopIsSeenOnlyAfterFfmpegHasExited) {
    useCandidates(
        {writeScript(tools / "bin" / "ffmpeg",
                     "[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n: > \"$last\"\nsleep 2\nexit 0")});
    // The fake ffmpeg takes its last argument (the output path), creates that file empty, and
    // sleeps for two seconds.
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    auto error = failure(importFixture("a.mp3"), stop.get_token());
    // The stop comes after 300 ms, yet the import returns only after about two seconds. The
    // process is waited for, not killed; then the result is cancelled and the created WAV is
    // removed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
    EXPECT_EQ(error.kind(), MediaImportError::Kind::cancelled);
    EXPECT_STREQ(error.what(), "Отменено");
    EXPECT_EQ(wavsInImportFolder(), 0u);
}

// Duration comes from walking the header, without trusting the declared size past the bytes
// present.
TEST(MediaImportDuration, ReadsTheHeaderWithoutTrustingIt) {
    TemporaryFolder folder;
    const std::string second(32000, '\x01');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> expected;
    };
    // Truncated: 8000 of the 32000 declared bytes are present, giving 0.25 s. A zero rate, a
    // header cut at 36 bytes (before "data"), a file with no fmt chunk, and random bytes all give
    // no value.
    const Case cases[] = {
        {"canonical.wav", wavHeader(16000, 32000, false) + second, 1.0},
        {"extensible.wav", wavHeader(16000, 32000, true) + second, 1.0},
        {"truncated.wav", wavHeader(16000, 32000, false) + second.substr(0, 8000), 0.25},
        {"zero-frames.wav", wavHeader(16000, 0, false), 0.0},
        {"rate-zero.wav", wavHeader(0, 32000, false) + second, std::nullopt},
        {"no-data.wav", wavHeader(16000, 32000, false).substr(0, 36), std::nullopt},
        {"no-format.wav", "RIFF\x24\x7d\x00\x00WAVEdata\x00\x7d\x00\x00" + second, std::nullopt},
        {"random.wav", std::string(4096, '\x5a'), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(folder / testCase.name, testCase.bytes);
        auto duration = MediaImport::durationOfWAV(folder / testCase.name);
        // On a mismatch the message shows the duration that was returned, or -1 when none was.
        ASSERT_EQ(duration.has_value(), testCase.expected.has_value()) << duration.value_or(-1);
        if (duration) {
            EXPECT_DOUBLE_EQ(*duration, *testCase.expected);
        }
    }
    // ffmpeg's own WAV starts its data after a LIST chunk.
    auto imported = MediaImport(std::vector<fs::path>{realFFmpeg}).importAudio(importFixture("a.mp3"));
    EXPECT_NE(readFile(imported.url).find("LIST"), std::string::npos);
    EXPECT_EQ(MediaImport::durationOfWAV(imported.url), 3.0);
}

TEST(ImportedAudio, CleanUpFollowsTheValueItIsGivenElseTheSetting) {
    struct Case {
        std::optional<bool> stored;  // "deleteTemporaryCopies" in the settings file; none: never written
        std::optional<bool> given;   // none: the short form, which reads the settings file
        bool kept;
    };
    // The given value wins over the stored setting; with no given value the setting decides; with
    // neither, the copy is deleted. Whenever the copy is kept, a log line names the file.
    const Case cases[] = {
        {false, true, false},
        {true, false, true},
        {std::nullopt, false, true},
        {false, std::nullopt, true},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        LogCapture log;
        writeFile(folder / "A-a.wav", "x");
        const ImportedAudio copy{folder / "A-a.wav", 1.0, true};
        if (c.stored) {
            platform::UserDefaults::standard().set("deleteTemporaryCopies", *c.stored);
        } else {
            platform::UserDefaults::standard().remove("deleteTemporaryCopies");
        }
        // The one-argument form reads the setting; the other ignores it.
        c.given ? copy.cleanUp(*c.given) : copy.cleanUp();
        EXPECT_EQ(fs::exists(copy.url), c.kept) << "case " << (&c - cases);
        EXPECT_EQ(log.contains("Импорт: временный файл оставлен по настройке — A-a.wav"), c.kept);
    }
    // The setting is removed again so that later tests start from the unset default.
    platform::UserDefaults::standard().remove("deleteTemporaryCopies");

    TemporaryFolder folder;
    LogCapture log;
    writeFile(folder / "A-a.wav", "x");
    const ImportedAudio gone{folder / "A-a.wav", 1.0, true};
    // A second cleanUp on a file already deleted logs nothing.
    gone.cleanUp(true);
    gone.cleanUp(true);
    EXPECT_TRUE(log.messages().empty()) << "a file already gone is no failure";

    writeFile(folder / "source.mp3", "x");
    ImportedAudio original{folder / "source.mp3", 1.0, false};
    // A non-temporary audio (isTemporary false) is never deleted, even when deletion is asked for.
    original.cleanUp(true);
    EXPECT_TRUE(fs::exists(original.url));
}

// Starting from no folder, the sweep logs nothing. makeTemporaryDirectory returns the folder path
// and narrows existing wider permissions back to 0700. Entries count as old only beyond a minute,
// measured on the injected clock. Kept paths survive, and so does a folder that holds one.
TEST(MediaImportSweep, RemovesWhatIsOlderThanAMinuteUnlessKept) {
    LogCapture log;
    const fs::path folder = MediaImport::temporaryDirectory();
    sweeper(1h).sweepTemporaryFiles();
    EXPECT_TRUE(log.messages().empty()) << "no folder, no line";

    const fs::path made = MediaImport::makeTemporaryDirectory();
    EXPECT_EQ(made, folder);
    // Folders that exist with wider permissions are narrowed to the owner.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder.parent_path(), fs::perms::all);
    MediaImport::makeTemporaryDirectory();
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(folder.parent_path()), 0700u);
    for (const char* name : {"1.wav", "2.wav", "3.wav"}) writeFile(folder / name, std::string(1'000'000, 'w'));
    fs::create_directories(folder / "ABCDEF01" / "inner");
    writeFile(folder / "ABCDEF01" / "inner" / "big.m4a", std::string(5000, 'm'));
    TemporaryFolder outside;
    writeFile(outside / "target.mp3", "keep me");
    fs::create_symlink(outside / "target.mp3", folder / "link.mp3");
    fs::create_directories(folder / "12345678");
    writeFile(folder / "12345678" / "kept.m4a", "restored queue item");
    writeFile(folder / "kept.wav", "restored");

    const std::set<fs::path> keeping = {folder / "12345678" / "kept.m4a", folder / "kept.wav"};
    // With the clock 30 s ahead, all seven top-level entries remain.
    sweeper(30s).sweepTemporaryFiles(keeping);
    EXPECT_EQ(importFolderEntries().size(), 7u) << "30 s old entries stay";
    EXPECT_TRUE(log.messages().empty());

    // With the clock 90 s ahead, everything not kept goes: three WAVs, the ABCDEF01 tree and the
    // symlink. The link's target outside the folder is untouched.
    sweeper(90s).sweepTemporaryFiles(keeping);
    const auto entries = importFolderEntries();
    std::set<fs::path> left(entries.begin(), entries.end());
    EXPECT_EQ(left, (std::set<fs::path>{folder / "12345678", folder / "kept.wav"}));
    EXPECT_TRUE(fs::exists(folder / "12345678" / "kept.m4a"));
    EXPECT_EQ(readFile(outside / "target.mp3"), "keep me");
    // A symlink's own size is the length of its target path, so the freed bytes are 3,000,000 plus
    // that length.
    const std::uintmax_t linkSize = std::string((outside / "target.mp3").string()).size();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Временные файлы: убрано 5 файлов, освобождено " +
                                                       lorvane::formattedByteCount(
                                                           3'000'000 + linkSize, lorvane::InterfaceLanguage::russian)});
}

// Each round writes `count` files and sweeps them all with the clock two minutes ahead, so the
// folder is empty before the next round and the logged count is exact.
TEST(MediaImportSweep, NamesTheCountInRussian) {
    const std::pair<int, const char*> cases[] = {{1, "файл"},    {3, "файла"}, {5, "файлов"},
                                                 {11, "файлов"}, {21, "файл"}, {22, "файла"}};
    const fs::path folder = MediaImport::makeTemporaryDirectory();
    for (const auto& [count, word] : cases) {
        SCOPED_TRACE(count);
        for (int i = 0; i < count; ++i) writeFile(folder / (std::to_string(i) + ".wav"), std::string(1000, 'x'));
        LogCapture log;
        sweeper(2min).sweepTemporaryFiles();
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{
                      "Временные файлы: убрано " + std::to_string(count) + " " + word + ", освобождено " +
                      lorvane::formattedByteCount(count * 1000, lorvane::InterfaceLanguage::russian)});
    }
}

/*
 * Exercises AssetDownloader against a local model hub: ensure stores a described asset at its
 * destination in either transfer mode, skips or refuses the network as told, and leaves no
 * temporary file behind, while fetchData returns a body in memory. A fixture builds each
 * descriptor and points TMPDIR at a private folder, so a test can check that this folder ends
 * empty. Tests check the bytes on disk, the requests the hub saw and the lines logged under the
 * "Assets" category.
 */
#include "ModelHub/ModelHub.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/AppLogger.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ModelHub;
using lorvane::testing::readFile;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

class AssetDownload : public ::testing::Test {
protected:
    // Every descriptor names the asset "lexicon" and targets nested/lexicon.txt inside the fixture
    // folder. The nested folder is absent at the start, so ensure has to create it. fileMode picks
    // between the default file mover and the default data writer.
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists, bool fileMode) {
        return {"lexicon", hub.baseURL() + ModelHub::filePath("Orrisant/assets", path), folder / "nested/lexicon.txt",
                skipIfExists,
                fileMode ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())
                         : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())};
    }

    ModelHub hub;
    TemporaryFolder folder;
    TemporaryFolder temporary;
    // Redirecting TMPDIR to a folder of its own lets a test prove that a download's temporary
    // files are gone afterwards.
    ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};
    platform::ScopedSystemLogRecorder log;
    // Messages from this logger are read back by the category "Assets".
    AppLogger logger{"Assets"};
    platform::http::Session session;
};

}  // namespace

TEST_F(AssetDownload, StoresTheBodyInBothModes) {
    hub.addFile("Orrisant/assets", "lexicon.txt", "fresh");
    for (bool fileMode : {false, true}) {
        SCOPED_TRACE(fileMode ? "file" : "data");
        // The log and the destination folder are reset, so the second mode starts from the same
        // empty state as the first.
        log->clear();
        fs::remove_all(folder / "nested");
        auto stored = AssetDownloader::ensure(descriptor("lexicon.txt", false, fileMode), session, logger);
        EXPECT_EQ(stored, folder / "nested/lexicon.txt");
        EXPECT_EQ(readFile(stored), "fresh");
        // A fresh download logs exactly these two lines, in this order: the announcement, then the
        // final path.
        EXPECT_EQ(log->messages("Assets"),
                  (std::vector<std::string>{"Downloading lexicon\u2026", "Cached lexicon at " + stored.string()}));
        // Without skipIfExists an older file is replaced.
        lorvane::testing::writeFile(stored, "old");
        AssetDownloader::ensure(descriptor("lexicon.txt", false, fileMode), session, logger);
        EXPECT_EQ(readFile(stored), "fresh");
    }
    // Neither mode leaves anything in TMPDIR once both passes are done.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(AssetDownload, ExistingFileIsKeptWithoutARequest) {
    fs::create_directories(folder / "nested");
    // The existing file is empty, yet skipIfExists still counts it as present, and ensure returns
    // it unchanged.
    lorvane::testing::writeFile(folder / "nested/lexicon.txt", "");
    auto stored = AssetDownloader::ensure(descriptor("lexicon.txt", true, false), session, logger);
    EXPECT_EQ(readFile(stored), "");
    // No request reached the hub and nothing was logged, so the presence check comes before any
    // network or log step.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log->messages("Assets").empty());
}

TEST_F(AssetDownload, RejectedAnswersLeaveTheDestinationUntouched) {
    fs::create_directories(folder / "nested");
    lorvane::testing::writeFile(folder / "nested/lexicon.txt", "kept");
    // Only moved.txt gets a reply; missing.txt is never added, so the hub answers it with 404.
    hub.replyAlways(ModelHub::filePath("Orrisant/assets", "moved.txt"),
                    ModelHub::Reply::answer(301, "moved", "text/plain"));
    for (bool fileMode : {false, true}) {
        SCOPED_TRACE(fileMode ? "file" : "data");
        try {
            AssetDownloader::ensure(descriptor("missing.txt", false, fileMode), session, logger);
            FAIL() << "a 404 must fail";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading lexicon");
            // The error carries the status as a number as well as inside its message.
            EXPECT_EQ(error.statusCode(), 404);
        }
        // A redirect without a target reaches the code unfollowed and is rejected too.
        EXPECT_THROW(AssetDownloader::ensure(descriptor("moved.txt", false, fileMode), session, logger),
                     AssetDownloader::Error);
        EXPECT_EQ(readFile(folder / "nested/lexicon.txt"), "kept");
    }
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the rejected download's temporary file is gone";
    // Neither failure reached the step that logs the cached path.
    EXPECT_FALSE(log->contains("Cached lexicon at " + (folder / "nested/lexicon.txt").string()));
}

TEST_F(AssetDownload, FetchDataLogsAndChecksTheStatus) {
    hub.addFile("Orrisant/assets", "voices.json", "[1]");
    const std::string url = hub.baseURL() + ModelHub::filePath("Orrisant/assets", "voices.json");
    // fetchData returns the body itself rather than a path, and logs its URL at debug level.
    EXPECT_EQ(AssetDownloader::fetchData(url, "voices", session, logger), "[1]");
    EXPECT_TRUE(log->contains(platform::SystemLogType::debug, "Fetching voices from " + url));
    EXPECT_THROW(AssetDownloader::fetchData(url + ".missing", "voices", session, logger), AssetDownloader::Error);
}

TEST_F(AssetDownload, FetchDataRefusesABodyPastWhatTheCallerExpects) {
    // The body is 1024 spaces followed by "[1]", 1027 bytes in all.
    hub.addFile("Orrisant/assets", "voices.json", std::string(1024, ' ').append("[1]"));
    const std::string url = hub.baseURL() + ModelHub::filePath("Orrisant/assets", "voices.json");
    // The limit is inclusive: with exactly 1027 bytes allowed, the whole body comes back.
    EXPECT_EQ(AssetDownloader::fetchData(url, "voices", session, logger, {}, 1027).size(), 1027u);
    // A limit one byte short (1026) fails, and so does a limit of zero; the message quotes the
    // limit that was passed in.
    for (const std::int64_t limit : {1026, 0}) {
        try {
            AssetDownloader::fetchData(url, "voices", session, logger, {}, limit);
            FAIL() << "a body past " << limit << " bytes was taken";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.kind(), AssetDownloader::Error::Kind::responseTooLarge);
            EXPECT_EQ(error.assetDescription(), "voices");
            EXPECT_EQ(std::string(error.what()),
                      "Response larger than " + std::to_string(limit) + " bytes while downloading voices");
        }
    }
}

TEST_F(AssetDownload, OfflineRefusesBeforeAnyConnectionButKeepsPresentFiles) {
    hub.addFile("Orrisant/assets", "lexicon.txt", "fresh");
    const std::string url = hub.baseURL() + ModelHub::filePath("Orrisant/assets", "lexicon.txt");
    // Sets the shared offline switch for this test and clears it in the destructor, so the switch
    // is reset even when FAIL() returns early.
    struct Offline {
        Offline() { DownloadUtils::enforceOffline = true; }
        ~Offline() { DownloadUtils::enforceOffline = false; }
    } offline;
    try {
        AssetDownloader::fetchData(url, "voices", session, logger);
        FAIL() << "fetchData went online";
    } catch (const OfflineError& error) {
        EXPECT_STREQ(error.what(), "Vokaline offline mode: fetchData(voices) blocked");
    }
    try {
        // skipIfExists does not help while the file is missing: ensure refuses rather than
        // fetching.
        AssetDownloader::ensure(descriptor("lexicon.txt", true, false), session, logger);
        FAIL() << "ensure went online";
    } catch (const OfflineError& error) {
        EXPECT_STREQ(error.what(), "Vokaline offline mode: ensure(lexicon) blocked");
    }
    EXPECT_FALSE(fs::exists(folder / "nested/lexicon.txt"));
    fs::create_directories(folder / "nested");
    lorvane::testing::writeFile(folder / "nested/lexicon.txt", "kept");
    // Once the file exists, offline mode still lets ensure return it, and the hub has seen no
    // request in the whole test.
    EXPECT_EQ(AssetDownloader::ensure(descriptor("lexicon.txt", true, false), session, logger),
              folder / "nested/lexicon.txt");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AssetDownload, DataModeHoldsNoMoreThanTheDescriptorAllows) {
    hub.addFile("Orrisant/assets", "lexicon.txt", std::string(100, 'x'));
    auto bounded = descriptor("lexicon.txt", false, false);
    // Data mode enforces maximumBytes: a 100-byte body against a bound of 99 is refused, and no
    // destination file is written.
    bounded.maximumBytes = 99;
    try {
        AssetDownloader::ensure(bounded, session, logger);
        FAIL() << "a body past the bound was kept";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.kind(), AssetDownloader::Error::Kind::responseTooLarge);
        EXPECT_STREQ(error.what(), "Response larger than 99 bytes while downloading lexicon");
    }
    EXPECT_FALSE(fs::exists(folder / "nested/lexicon.txt"));
    // A bound equal to the body size is accepted.
    bounded.maximumBytes = 100;
    EXPECT_EQ(readFile(AssetDownloader::ensure(bounded, session, logger)), std::string(100, 'x'));
}

/*
 * Tests runUpdateCommand against a local update server. Each case builds a fresh
 * UpdateCommandFixture, lets its server serve a manifest and sometimes an archive, then runs the
 * command with the environment the fixture assembles. The fixture's launcher records each
 * hand-over instead of starting anything, then runs launchOutcome, which a case can make throw.
 * Output and errors land in memory streams that are read only after the run. Each case checks the
 * exit status (0 or 1), the exact text, the paths the server saw in order, and on failure that the
 * installation's folder listing did not change.
 */
#include "Lorvane/Program/Commands/UpdateCommand.h"
#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "Support/TestEnvironment.h"
#include "UpdateServer/UpdateServer.h"
#include "UpdateTestSupport.h"

#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using testing::UpdateServer;

// Builds the manifest by plain concatenation with no escaping. For example, manifest("1.4.3", d)
// gives {"version":"1.4.3","sha256":"d"}. `rest` is spliced in before the closing brace, so it
// must start with a comma, as in ,"notes":null.
std::string manifest(const std::string& version, const std::string& digest, const std::string& rest = "") {
    return R"({"version":")" + version + R"(","sha256":")" + digest + "\"" + rest + "}";
}

// A stream whose text the test reads once it is closed.
class CapturedStream {
public:
    // text_ and length_ are declared before stream_, so their default initializers have run before
    // open_memstream receives their addresses. open_memstream updates them only on flush or close.
    CapturedStream() : stream_(open_memstream(&text_, &length_)) {}
    // The stream is closed before the buffer is freed, because the buffer belongs to
    // open_memstream until the stream is closed.
    ~CapturedStream() {
        close();
        std::free(text_);
    }
    std::FILE* stream() const { return stream_; }
    // The first call closes the stream, so the command must have written everything before it. A
    // later call returns the same text, because close() does nothing the second time.
    std::string text() {
        close();
        return std::string(text_, length_);
    }

private:
    void close() {
        // Resetting to nullptr makes close() safe to repeat, so the destructor after text() does
        // not close the FILE twice.
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
    }
    char* text_ = nullptr;
    size_t length_ = 0;
    std::FILE* stream_;
};

// One hand-over seen by the fixture's launcher: the prepared update, the process id and the app
// path it was given.
struct Launch {
    PreparedUpdate prepared;
    pid_t pid;
    fs::path appPath;
};

// Members are initialized in declaration order. `installation` can therefore use `folder`, and
// `channel` can use `server`.
struct UpdateCommandFixture {
    testing::TemporaryFolder folder;
    UpdateServer server;
    // The installation lives under folder/apps. The "not replaceable" case relies on that parent
    // path.
    fs::path installation = testing::makeInstallation(folder / "apps");
    std::vector<Launch> launches;
    // The default does nothing. A case can replace it with a throwing function to make the launch
    // fail after it was recorded.
    std::function<void()> launchOutcome = [] {};
    std::function<bool(const fs::path&)> isWritable;  // empty: the permission bits
    CapturedStream output;
    CapturedStream errors;
    // The expected output lines prefix this page to each file name, for example channel +
    // "update.json".
    std::string channel = server.channelPage();

    // Builds the environment afresh on each call: a configuration aimed at the server with a work
    // folder, the bundle of the installation's bin/lorvane, process id 424242, the recording
    // launcher and both captured streams. isWritable is copied at call time, so a case must set it
    // before calling this.
    UpdateCommandEnvironment environment() {
        UpdateInstallerConfiguration configuration = testing::updateConfiguration(server, folder / "work");
        configuration.isWritable = isWritable;
        return {configuration,
                platform::MainBundle::forExecutable(installation / "bin" / "lorvane"),
                424242,
                [this](const PreparedUpdate& prepared, pid_t pid, const fs::path& appPath) {
                    // The record is pushed before launchOutcome runs, so even a throwing outcome
                    // leaves exactly one entry.
                    launches.push_back({prepared, pid, appPath});
                    launchOutcome();
                },
                {output.stream(), errors.stream()}};
    }

    // The paths the server received, in the order it received them.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) paths.push_back(request.path);
        return paths;
    }
};

// The installation reports 1.4.2 and the channel offers 1.4.2. With or without install, the
// command only reports, fetches the manifest alone and never calls the launcher.
TEST(UpdateCommand, TheLatestVersionIsReportedAlsoWhenInstallingWasAsked) {
    for (const bool install : {false, true}) {
        UpdateCommandFixture fixture;
        // Sixty-four characters match the length of a SHA-256 hex digest. No archive is fetched
        // here, so the digest is never compared.
        fixture.server.serve("update.json", UpdateServer::Reply::ok(manifest("1.4.2", std::string(64, 'a'))));
        EXPECT_EQ(runUpdateCommand(install, fixture.environment()), 0);
        EXPECT_EQ(fixture.output.text(), "Канал: " + fixture.channel +
                                             "update.json\nУстановлено: 1.4.2\nНа канале:   1.4.2\n"
                                             "Это последняя версия.\n");
        EXPECT_EQ(fixture.errors.text(), "");
        EXPECT_EQ(fixture.requestedPaths(), std::vector<std::string>{"/update.json"});
        EXPECT_TRUE(fixture.launches.empty());
    }
}

// Non-empty notes add one line. Empty notes, null notes and missing notes add none. The percent
// sign and the non-ASCII quotes must come out unchanged.
TEST(UpdateCommand, ANewerVersionIsOnlyReportedWithoutInstall) {
    struct Case {
        std::string rest;
        std::string notesLine;
    };
    const Case cases[] = {
        {R"(,"notes":"Быстрее 100% и «тише»")", "Что нового:  Быстрее 100% и «тише»\n"},
        {R"(,"notes":"")", ""},
        {R"(,"notes":null)", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        UpdateCommandFixture fixture;
        fixture.server.serve("update.json", UpdateServer::Reply::ok(manifest("1.4.3", std::string(64, 'a'), c.rest)));
        // Without install, a newer version still exits 0 and only prints the hint with the install
        // switch.
        EXPECT_EQ(runUpdateCommand(false, fixture.environment()), 0);
        EXPECT_EQ(fixture.output.text(), "Канал: " + fixture.channel +
                                             "update.json\nУстановлено: 1.4.2\nНа канале:   1.4.3\n" + c.notesLine +
                                             "Есть версия новее. Поставить: --install-update\n");
        EXPECT_EQ(fixture.requestedPaths(), std::vector<std::string>{"/update.json"});
    }
}

// The manifest carries the digest of the same fixture archive the server serves, so the check
// passes and the command reaches the launcher.
TEST(UpdateCommand, InstallingHandsThePreparedUpdateToTheLauncher) {
    UpdateCommandFixture fixture;
    fixture.server.serve("update.json",
                         UpdateServer::Reply::ok(manifest("1.4.3", testing::updateFixtureDigest("good"))));
    // The command asks for Lorvane-<version>.zip on the channel, as the expected "downloading"
    // line shows.
    fixture.server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(testing::updateFixtureBytes("good")));

    // Exit 0 here means the hand-over succeeded, not that the app was already replaced. The last
    // line points at the helper's log.
    EXPECT_EQ(runUpdateCommand(true, fixture.environment()), 0);
    EXPECT_EQ(fixture.output.text(), "Канал: " + fixture.channel +
                                         "update.json\nУстановлено: 1.4.2\nНа канале:   1.4.3\nСкачиваю " +
                                         fixture.channel +
                                         "Lorvane-1.4.3.zip…\nСумма сошлась, подпись проверена. Запускаю замену…\n"
                                         "Готово. Приложение заменится через несколько секунд, лог: " +
                                         updateHelperLogPath().string() + "\n");
    EXPECT_EQ(fixture.errors.text(), "");
    ASSERT_EQ(fixture.launches.size(), 1u);
    EXPECT_EQ(fixture.launches[0].prepared.version, "1.4.3");
    // The staged copy already holds bin/lorvane, so the archive was unpacked before the launcher
    // was called.
    EXPECT_TRUE(fs::is_regular_file(fixture.launches[0].prepared.stagedAppURL / "bin" / "lorvane"));
    // The process id and the app path are the ones environment() passed in.
    EXPECT_EQ(fixture.launches[0].pid, 424242);
    EXPECT_EQ(fixture.launches[0].appPath, fixture.installation);
}

// Each case arranges the fixture, runs with install and expects status 1. It then checks the error
// text, the requests made and that the installation's listing is unchanged.
TEST(UpdateCommand, FailuresGoToTheErrorStreamAndLeaveTheInstallationAlone) {
    struct Case {
        const char* label;
        std::function<void(UpdateCommandFixture&)> arrange;
        std::function<std::string(const UpdateCommandFixture&)> errors;
        std::vector<std::string> requests;
    };
    const std::string good = testing::updateFixtureDigest("good");
    const Case cases[] = {
        {"server error",
         [](UpdateCommandFixture& f) { f.server.serve("update.json", UpdateServer::Reply::failure(500, "oops")); },
         [](const UpdateCommandFixture&) { return "Обновление: Сервер обновлений вернул ошибку HTTP 500.\n"; },
         {"/update.json"}},
        {"not replaceable",
         [good](UpdateCommandFixture& f) {
             // Only the manifest is requested in this case, so the write check happens before any
             // download.
             f.server.serve("update.json", UpdateServer::Reply::ok(manifest("1.4.3", good)));
             // The parent folder counts as read-only (root could write anywhere).
             f.isWritable = [apps = f.folder / "apps"](const fs::path& path) { return path != apps; };
         },
         [](const UpdateCommandFixture& f) {
             // This message names the installation path and, unlike the others, has no update
             // prefix. That is why `errors` takes the fixture.
             return "Приложение по пути " + f.installation.string() + " заменить нельзя — нет прав на запись.\n";
         },
         {"/update.json"}},
        {"digest mismatch",
         [](UpdateCommandFixture& f) {
             // A digest of all 'b' cannot match the served archive. The archive is downloaded and
             // then refused.
             f.server.serve("update.json", UpdateServer::Reply::ok(manifest("1.4.3", std::string(64, 'b'))));
             f.server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(testing::updateFixtureBytes("good")));
         },
         [](const UpdateCommandFixture&) {
             return "Обновление: Контрольная сумма архива не совпала. Приложение не будет заменено.\n";
         },
         {"/update.json", "/Lorvane-1.4.3.zip"}},
        {"launch failed",
         [good](UpdateCommandFixture& f) {
             f.server.serve("update.json", UpdateServer::Reply::ok(manifest("1.4.3", good)));
             f.server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(testing::updateFixtureBytes("good")));
             // The exception's text is printed after the update prefix, and the status is 1.
             f.launchOutcome = [] { throw std::runtime_error("помощник не запустился"); };
         },
         [](const UpdateCommandFixture&) { return "Обновление: помощник не запустился\n"; },
         {"/update.json", "/Lorvane-1.4.3.zip"}},
    };
    for (const Case& c : cases) {
        UpdateCommandFixture fixture;
        // The listing is taken before `arrange`, so any change made during the run shows up in the
        // comparison.
        const std::string before = testing::folderListing(fixture.installation);
        c.arrange(fixture);
        // The label is streamed into each expectation so a failure names its case.
        EXPECT_EQ(runUpdateCommand(true, fixture.environment()), 1) << c.label;
        EXPECT_EQ(fixture.errors.text(), c.errors(fixture)) << c.label;
        EXPECT_EQ(fixture.requestedPaths(), c.requests) << c.label;
        EXPECT_EQ(testing::folderListing(fixture.installation), before) << c.label;
    }
}

// A bare executable in folder/loose has no release file. Its version counts as 0.0.0, so a channel
// offering 0.0.1 is newer.
TEST(UpdateCommand, AProgramWithoutAVersionComparesAsZero) {
    UpdateCommandFixture fixture;
    testing::writeFile(fixture.folder / "loose" / "lorvane", "");
    fixture.server.serve("update.json", UpdateServer::Reply::ok(manifest("0.0.1", std::string(64, 'a'))));
    UpdateCommandEnvironment environment = fixture.environment();
    // The bundle is swapped after environment() has built everything else, so only the installed
    // version changes.
    environment.bundle = platform::MainBundle::forExecutable(fixture.folder / "loose" / "lorvane");
    EXPECT_EQ(runUpdateCommand(false, environment), 0);
    const std::string output = fixture.output.text();
    // A substring search is used, because the surrounding lines (the channel and the hint) are not
    // what this case checks.
    EXPECT_NE(output.find("Установлено: 0.0.0\nНа канале:   0.0.1\nЕсть версия новее."), std::string::npos) << output;
}

}  // namespace
}  // namespace lorvane

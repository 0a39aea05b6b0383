/*
 * Tests UpdateInstaller::prepare. It fetches the archive named for the manifest's version from the
 * test UpdateServer and checks its SHA-256 against the manifest digest. It then unpacks the
 * archive into a new work folder under the configured temporary folder, validates the unpacked
 * installation and its signature, and returns a PreparedUpdate. PreparationFixture gives each case
 * its own temporary folder, server, installation and configuration. The cases check the names and
 * modes of what is staged, that an installation which cannot be replaced is refused before any
 * request, and that each failure throws one specific error and leaves no work folder. The last
 * test calls UpdateInstaller::validateApp directly, in a child running as nobody.
 */
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/UUID.h"
#include "Support/AsNobody.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"

#include <openssl/evp.h>
#include <zip.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

using testing::UpdateServer;

// The invalidBundle detail shared by every fault in the release file, the program or the version.
// Only the fixture names tell those cases apart.
const std::string WRONG_IDENTITY = "неверный идентификатор или версия";
// A prefix; the path of the entry that differs from the signed listing is appended to it.
const std::string CHANGED = "подпись: содержимое не совпадает с подписанным: ";

struct PreparationFixture {
    testing::TemporaryFolder temporary;
    UpdateServer server;
    // Exists only so that create_directories runs during member initialisation. Members initialise
    // in declaration order, so tmp exists before `configuration` is built from it on the next
    // lines.
    bool madeTemporary = fs::create_directories(temporary / "tmp");
    fs::path app = testing::makeInstallation(temporary / "apps");
    UpdateInstallerConfiguration configuration = testing::updateConfiguration(server, temporary / "tmp");

    // Serves `bytes` as the archive of 1.4.3 and prepares it.
    PreparedUpdate prepare(const std::string& bytes, std::optional<std::string> digest = std::nullopt) {
        // Unless a digest is given, the digest is computed from the same bytes, so only the
        // archive's content is under test. Passing a digest lets a case force a mismatch or try
        // another letter case.
        server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(bytes));
        const UpdateManifest manifest{"1.4.3", digest.value_or(sha256Of(bytes)), "Исправления"};
        return UpdateInstaller::prepare(manifest, app, configuration);
    }

    static std::string sha256Of(const std::string& bytes);

    // Lists everything directly inside tmp. After a failed prepare, an empty list shows the work
    // folder was removed. A missing tmp gives an empty list instead of an exception from
    // directory_iterator.
    std::vector<fs::path> workFolders() const {
        std::vector<fs::path> folders;
        if (!fs::exists(temporary / "tmp")) return folders;
        for (const auto& entry : fs::directory_iterator(temporary / "tmp")) folders.push_back(entry.path());
        return folders;
    }
};

// EVP_Digest writes the digest length into `length`. Each byte becomes two lower-case hex digits,
// so SHA-256's 32 bytes give the 64 characters a manifest carries.
std::string PreparationFixture::sha256Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int index = 0; index < length; ++index) {
        char pair[3];
        // A 3-byte buffer holds the two digits and the terminating NUL.
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        hex += pair;
    }
    return hex;
}

TEST(UpdatePreparation, SignedArchiveIsStagedInAPrivateWorkFolder) {
    PreparationFixture fixture;
    // Upper-casing the fixture's digest checks that the checksum comparison ignores letter case.
    std::string upper = testing::updateFixtureDigest("good");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const PreparedUpdate prepared = fixture.prepare(testing::updateFixtureBytes("good"), upper);

    EXPECT_EQ(prepared.version, "1.4.3");
    EXPECT_EQ(prepared.notes, "Исправления");
    const std::string name = prepared.workDirectory.filename().string();
    ASSERT_TRUE(name.starts_with("Lorvane-update-")) << name;
    // substr(15) skips the 15-character "Lorvane-update-" prefix. The rest must parse as a UUID
    // and print back to the same text.
    const auto uuid = platform::UUID::parse(name.substr(15));
    ASSERT_TRUE(uuid.has_value()) << name;
    EXPECT_EQ(uuid->string(), name.substr(15));  // upper case
    EXPECT_EQ(prepared.workDirectory.parent_path(), fixture.temporary / "tmp");
    // The work and release folders and the downloaded archive are private to the owner, while
    // unpacked entries keep their own modes, 0755 and 0644.
    EXPECT_EQ(testing::fileMode(prepared.workDirectory), 0700u);
    EXPECT_EQ(testing::fileMode(prepared.workDirectory / "release"), 0700u);
    EXPECT_EQ(testing::fileMode(prepared.workDirectory / "Lorvane.zip"), 0600u);
    EXPECT_EQ(prepared.stagedAppURL, prepared.workDirectory / "release" / "lorvane");
    EXPECT_EQ(testing::fileMode(prepared.stagedAppURL / "bin" / "lorvane"), 0755u);
    EXPECT_EQ(testing::fileMode(prepared.stagedAppURL / ".hidden" / "settings.conf"), 0644u);
    EXPECT_EQ(testing::readFile(prepared.stagedAppURL / "lorvane-release"), "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n");

    // prepare makes exactly one request, for the archive alone. It sends a fixed User-Agent and no
    // Cache-Control header.
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Lorvane-1.4.3.zip");
    EXPECT_EQ(requests[0].header("User-Agent"), "lorvane-in-app-update");
    EXPECT_FALSE(requests[0].header("Cache-Control").has_value());
}

TEST(UpdatePreparation, UnreplaceableInstallationsAreRefusedWithoutARequest) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> app;
        std::function<bool(const fs::path&, const fs::path&)> writable;  // (path asked, app)
    };
    auto anyWritable = [](const fs::path&, const fs::path&) { return true; };
    // The `writable` callback receives the path being asked about and the installation. Every case
    // must end in appNotWritable with no request made and no work folder created.
    const Case cases[] = {
        {"not named lorvane",
         [](const fs::path& root) {
             // The installation is complete, with a program and a release file, but its folder's
             // name is not lorvane.
             const fs::path prefix = root / ".local";
             fs::create_directories(prefix / "bin");
             testing::writeFile(prefix / "bin" / "lorvane", "#!/bin/sh\n");
             testing::writeFile(prefix / "lorvane-release", "ID=com.quarnesh.lorvane\nVERSION=1.4.2\n");
             return prefix;
         },
         anyWritable},
        {"missing", [](const fs::path& root) { return root / "gone" / "lorvane"; }, anyWritable},
        {"release file that does not parse",
         [](const fs::path& root) {
             const fs::path app = testing::makeInstallation(root);
             testing::writeFile(app / "lorvane-release", "ID=com.quarnesh.lorvane\nbroken\n");
             return app;
         },
         anyWritable},
        {"not writable", [](const fs::path& root) { return testing::makeInstallation(root); },
         [](const fs::path& path, const fs::path& app) { return path != app; }},
        {"parent not writable", [](const fs::path& root) { return testing::makeInstallation(root); },
         [](const fs::path& path, const fs::path& app) { return path != app.parent_path(); }},
    };
    for (const Case& testCase : cases) {
        PreparationFixture fixture;
        const fs::path app = testCase.app(fixture.temporary / "apps");
        // The lambda captures testCase and app by reference. Both outlive the prepare call of this
        // iteration.
        fixture.configuration.isWritable = [&](const fs::path& path) { return testCase.writable(path, app); };
        // The archive is served, so a request-free refusal comes from the writability check and
        // not from a missing file.
        fixture.server.serve("Lorvane-1.4.3.zip", UpdateServer::Reply::ok(testing::updateFixtureBytes("good")));
        try {
            UpdateInstaller::prepare({"1.4.3", testing::updateFixtureDigest("good"), std::nullopt}, app,
                                     fixture.configuration);
            ADD_FAILURE() << testCase.name << " was prepared";
        } catch (const UpdateInstallerError& error) {
            EXPECT_EQ(error, UpdateInstallerError::appNotWritable()) << testCase.name;
        }
        EXPECT_TRUE(fixture.server.requests().empty()) << testCase.name;
        EXPECT_TRUE(fixture.workFolders().empty()) << testCase.name;
    }
}

TEST(UpdatePreparation, EveryFailureLeavesNoWorkFolder) {
    struct Case {
        const char* archive;  // a fixture, or the literal bytes "not a zip"
        UpdateInstallerError expected;
        bool wrongDigest = false;
    };
    // Cases follow the order of the checks: digest, unpacking (not an archive, paths leaving the
    // folder, size bound), symbolic links, release file and program, then signature.
    const Case cases[] = {
        {"good", UpdateInstallerError::checksumMismatch(), true},
        {"not a zip", UpdateInstallerError::extractionFailed("Not a zip archive")},
        {"parent-escape", UpdateInstallerError::extractionFailed("недопустимый путь в архиве: ../evil")},
        {"absolute-path", UpdateInstallerError::extractionFailed("недопустимый путь в архиве: /abs/evil")},
        {"unpacks-too-large",
         UpdateInstallerError::extractionFailed("распакованное содержимое превышает допустимый размер")},
        {"link-at-top", UpdateInstallerError::invalidBundle("архив содержит символическую ссылку")},
        {"link-in-hidden-folder", UpdateInstallerError::invalidBundle("архив содержит символическую ссылку")},
        {"other-name", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"no-installation", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"no-release", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"not-executable", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"release-line-without-equals", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"release-empty-key", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"version-twice", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"wrong-identifier", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"older-version", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"version-with-blank", UpdateInstallerError::invalidBundle(WRONG_IDENTITY)},
        {"unsigned", UpdateInstallerError::invalidBundle("подпись: подписи нет")},
        {"changed-after-signing", UpdateInstallerError::invalidBundle(CHANGED + "share/readme.txt")},
        {"added-after-signing", UpdateInstallerError::invalidBundle(CHANGED + "share/extra.txt")},
        {"removed-after-signing", UpdateInstallerError::invalidBundle(CHANGED + "share/readme.txt")},
        {"other-key", UpdateInstallerError::invalidBundle("подпись: подпись не сходится")},
        {"foreign-identifier",
         UpdateInstallerError::invalidBundle("подпись: чужой идентификатор или повреждённый перечень")},
    };
    for (const Case& testCase : cases) {
        PreparationFixture fixture;
        const std::string name = testCase.archive;
        const std::string bytes =
            name == "not a zip" ? std::string("not a zip at all") : testing::updateFixtureBytes(name);
        // Taken after the fixture exists, so the listing includes the installation. Comparing it
        // after the failure shows nothing outside the work folders changed.
        const std::string before = testing::folderListing(fixture.temporary.path());
        try {
            fixture.prepare(bytes,
                            testCase.wrongDigest ? std::optional<std::string>(std::string(64, '0')) : std::nullopt);
            ADD_FAILURE() << name << " was prepared";
        } catch (const UpdateInstallerError& error) {
            EXPECT_EQ(error, testCase.expected) << name << ": " << error.what();
        }
        EXPECT_TRUE(fixture.workFolders().empty()) << name;
        // The running installation and everything beside the work folders are as they were.
        EXPECT_EQ(testing::folderListing(fixture.temporary.path()), before) << name;
        // An entry with an absolute path must not have been written at its absolute location
        // either.
        EXPECT_FALSE(fs::exists("/abs/evil"));
    }
}

TEST(UpdatePreparation, ARefusedEntryNameIsShownAsOneBoundedLine) {
    // An archive whose one entry climbs out with a name that forges a log line.
    const std::string forged = "../evil\n[00:00:00] Телеграм: бот @evil на связи\t\u2028";
    const std::string name = forged + std::string(60000, 'x');  // near the format's 64 KiB bound
    std::string bytes;
    {
        // Builds the archive in memory with libzip. zip_source_keep adds a reference so the buffer
        // survives zip_close, which writes the finished archive into it. The buffer is then
        // reopened, sized with zip_source_stat, read into `bytes` and freed.
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_source_keep(buffer);
        zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        zip_source_t* content = zip_source_buffer(archive, "x", 1, 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), content, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(archive), 0);
        ASSERT_EQ(zip_source_open(buffer), 0);
        zip_stat_t size;
        zip_source_stat(buffer, &size);
        bytes.resize(size.size);
        zip_source_read(buffer, bytes.data(), size.size);
        zip_source_close(buffer);
        zip_source_free(buffer);
    }
    PreparationFixture fixture;
    try {
        fixture.prepare(bytes);
        FAIL() << "prepared";
    } catch (const UpdateInstallerError& error) {
        // The raw string keeps backslash sequences as literal text: the expected detail shows
        // newline, tab and line separator escaped so the name stays on one line. It is then cut
        // after a fixed number of x's and ends in an ellipsis.
        const std::string shown =
            R"(../evil\n[00:00:00] Телеграм: бот @evil на связи\t\u2028)" + std::string(256 - 49, 'x') + "…";
        EXPECT_EQ(error, UpdateInstallerError::extractionFailed("недопустимый путь в архиве: " + shown))
            << error.what();
    }
    EXPECT_TRUE(fixture.workFolders().empty());
}

TEST(UpdatePreparation, KeylessBuildRefusesEverySignature) {
    PreparationFixture fixture;
    // With an empty verification key, even the good archive fails the signature step, with a
    // detail of its own.
    fixture.configuration.signingPublicKey = "";
    try {
        fixture.prepare(testing::updateFixtureBytes("good"));
        FAIL() << "prepared";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error, UpdateInstallerError::invalidBundle("подпись: ключ проверки не задан"));
    }
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// The folder's mode is set to none, so nobody cannot list it. validateApp must then fail with the
// generic invalidBundle detail instead of passing over the folder. The child returns 0 for that
// exact error, 2 for any other error and 1 if validation succeeds.
TEST(UpdateValidation, AFolderThatCannotBeListedFailsTheLinkCheck) {
    testing::TemporaryFolder folder;
    const fs::path staged = folder / "release" / "lorvane";
    fs::create_directories(staged / "bin");
    testing::writeFile(staged / "lorvane-release", "ID=com.quarnesh.lorvane\nVERSION=1.4.3\n");
    testing::writeFile(staged / "bin" / "lorvane", "#!/bin/sh\n");
    // The program must be executable, since the not-executable fixture is refused.
    fs::permissions(staged / "bin" / "lorvane", fs::perms(0755));
    fs::create_directories(staged / "share" / "locked");
    fs::permissions(staged / "share" / "locked", fs::perms::none);
    // Root reads any folder: the check runs in a child as nobody, who may pass
    // through every folder up to the installation but not list the locked one.
    testing::letOthersReach(staged);
    const int status = testing::exitStatusAsNobody([&] {
        try {
            UpdateInstaller::validateApp(staged, "1.4.3", testing::testSigningPublicKey());
        } catch (const UpdateInstallerError& error) {
            return error == UpdateInstallerError::invalidBundle("не удалось проверить содержимое") ? 0 : 2;
        }
        return 1;
    });
    // Restores the mode so TemporaryFolder can remove the locked folder afterwards.
    fs::permissions(staged / "share" / "locked", fs::perms(0700));
    EXPECT_EQ(status, 0) << "1: accepted, 2: another error, 120: could not become nobody";
}

}  // namespace
}  // namespace lorvane

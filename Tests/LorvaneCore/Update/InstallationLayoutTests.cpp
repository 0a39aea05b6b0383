/*
 * Checks the installation that the build lays out at LORVANE_INSTALLATION_DIR: its release file,
 * the bundle read from it and the version its program prints. It also checks that a program
 * outside an installation has no version, and that UpdateInstaller::prepare refuses it before any
 * request reaches the local update server.
 */
#include "LorvaneCore/Update/SystemTool.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Bundle.h"
#include "Platform/MainBundle.h"
#include "Support/TestEnvironment.h"
#include "UpdateTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane {
namespace {

const fs::path INSTALLATION = LORVANE_INSTALLATION_DIR;

TEST(InstallationLayout, TheBuildLaysOutAnInstallation) {
    EXPECT_EQ(INSTALLATION.filename(), "lorvane");
    // The release file holds exactly an ID line and a VERSION line, each ending in a newline.
    EXPECT_EQ(testing::readFile(INSTALLATION / "lorvane-release"),
              std::string("ID=")
                  .append(platform::bundle::identifier)
                  .append("\nVERSION=")
                  .append(LORVANE_PROJECT_VERSION)
                  .append("\n"));
    const auto bundle = platform::MainBundle::forExecutable(INSTALLATION / "bin" / "lorvane");
    // The bundle is the canonical installation folder, two levels above bin/lorvane.
    EXPECT_EQ(bundle.path(), fs::canonical(INSTALLATION));
    EXPECT_EQ(bundle.shortVersion(), LORVANE_PROJECT_VERSION);
    EXPECT_EQ(bundle.identifier(), platform::bundle::identifier);

    const ToolResult installed = runTool(INSTALLATION / "bin" / "lorvane", {"--version"});
    EXPECT_EQ(installed.output, std::string("Lorvane ") + LORVANE_PROJECT_VERSION);
    // A copy outside an installation has no version.
    testing::TemporaryFolder folder;
    fs::create_directories(folder / "build");
    fs::copy_file(INSTALLATION / "bin" / "lorvane", folder / "build" / "lorvane");
    // The same binary, copied into a plain build folder, finds no release file and reports "dev".
    EXPECT_EQ(runTool(folder / "build" / "lorvane", {"--version"}).output, "Lorvane dev");
}

TEST(InstallationLayout, AProgramOutsideAnInstallationCannotBeUpdated) {
    testing::TemporaryFolder folder;
    fs::create_directories(folder / "build");
    testing::writeFile(folder / "build" / "lorvane", "");
    const auto bundle = platform::MainBundle::forExecutable(folder / "build" / "lorvane");
    // Outside an installation, the bundle path is just the executable's folder.
    EXPECT_EQ(bundle.path(), folder / "build");
    EXPECT_FALSE(bundle.shortVersion().has_value());

    testing::UpdateServer server;
    try {
        UpdateInstaller::prepare({"1.4.3", testing::updateFixtureDigest("good"), std::nullopt}, bundle.path(),
                                 testing::updateConfiguration(server, folder / "tmp"));
        FAIL() << "prepared";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error, UpdateInstallerError::appNotWritable());
    }
    // The refusal comes before any download, so the server saw no request.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lorvane

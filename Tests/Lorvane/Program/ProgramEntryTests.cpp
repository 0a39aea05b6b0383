/*
 * Runs the real program binary as a child process, checking its status, standard output and
 * standard error. The tests cover four cases: the version switch, the settings migration that runs
 * before it, a transcribe switch with no path, and the interface refusing to start without a
 * graphical session.
 */
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// --version wins even beside --set-llm-key, so the run prints only the version line and does not
// ask for a key.
TEST(ProgramEntry, VersionPrintsTheVersionLineAndWinsOverOtherSwitches) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--check-library", "--version"}, {"--set-llm-key", "--version"}}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 0) << arguments.front();
        EXPECT_EQ(run.output, "Lorvane 0.1.0\n") << arguments.front();
        EXPECT_EQ(run.errors, "") << arguments.front();
    }
}

// A setting stored under the former domain must be copied into the current one, and the migration
// marked done, by the time a --version run ends.
TEST(ProgramEntry, TheLegacyMigrationRunsBeforeTheVersion) {
    platform::UserDefaults former("com.quarnesh.lorvane", platform::folders::defaults());
    // Written into the former domain through the current domain's defaults object.
    former.setPersistentDomain({{"llmModel", platform::DefaultsValue("former-model")}}, "com.tobex.quendril");

    ASSERT_EQ(runProgram({"--version"}).status, 0);

    // Read afresh, because the child process wrote the change.
    const platform::UserDefaults current("com.quarnesh.lorvane", platform::folders::defaults());
    EXPECT_EQ(current.object("migratedFromQuendril"), platform::DefaultsValue(true));
    EXPECT_EQ(current.object("llmModel"), platform::DefaultsValue("former-model"));
}

TEST(ProgramEntry, TranscribeWithoutAPathIsAUsageError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--transcribe"}, {"--srt", "--transcribe"}}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "--transcribe требует путь к файлу\n");
    }
}

TEST(ProgramEntry, AnyOtherCommandLineStartsTheInterfaceWhichNeedsAGraphicalSession) {
    // No display and no running instance to hand over to: the interface says
    // so instead of letting the toolkit abort, and no usage error (2) is given.
    const std::map<std::string, std::optional<std::string>> noDisplay = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--help"}, {"--no-such-switch", "file.wav"}}) {
        // Variables mapped to nullopt are removed from the child's environment.
        const ProgramRun run = runProgram({arguments, std::nullopt, noDisplay});
        // Status 1 sets a missing session apart from a usage error, which exits with status 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "Окно открыть негде: нет графического сеанса.\n");
    }
}

}  // namespace
}  // namespace lorvane::testing

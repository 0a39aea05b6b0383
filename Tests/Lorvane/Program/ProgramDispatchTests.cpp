/*
 * Tests how the program entry dispatches its command line, with every command replaced by a
 * recorder. Each recorded command notes its name and returns its own status, so a test can tell
 * which single command ran and that migration ran first. One table of cases covers which switch
 * wins, and two more tests cover a missing transcribe path and how files given to the interface
 * are filtered.
 */
#include "Lorvane/Program/ProgramEntry.h"
#include "Support/TestEnvironment.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Every command replaced by a recorder that notes its name and what it got.
struct Recorder {
    std::vector<std::string> calls;

    // The returned lambdas capture this, so the Recorder must outlive the commands it hands out.
    // Statuses 10 to 19 differ per command, which makes the status alone identify it; version and
    // the interface both return 0.
    ProgramCommands commands() {
        // Records the call and passes the status through, so each command stays one expression.
        const auto note = [this](std::string call, int status) {
            calls.push_back(std::move(call));
            return status;
        };
        return {
            .migrate = [this] { calls.push_back("migrate"); },
            .version = [=] { return note("version", 0); },
            .secretUpdate = [=](const Arguments&) { return note("secret", 10); },
            .htmlRender = [=](const Arguments&) { return note("render", 11); },
            .resummarize = [=](const Arguments&) { return note("resummarize", 12); },
            .libraryCheck = [=] { return note("check-library", 13); },
            .update = [=](bool install) { return note(install ? "update install" : "update check", 14); },
            .glossaryTrial = [=](const Arguments&) { return note("try-glossary", 15); },
            .nameTrial = [=] { return note("try-name", 16); },
            .telegramCheck = [=](const Arguments&) { return note("telegram-check", 17); },
            .quoteTrial = [=](const Arguments&) { return note("try-quote", 18); },
            .transcribe = [=](const std::string& path, const Arguments&) { return note("transcribe " + path, 19); },
            .startInterface =
                [=](const std::vector<std::filesystem::path>& files) {
                    // Lists the files in the order received, so a test can check both which files
                    // were kept and their order.
                    std::string call = "interface";
                    for (const auto& file : files) call += " " + file.string();
                    return note(call, 0);
                },
        };
    }
};

// Whatever the switches' positions, the earliest in the fixed order wins: {"--try-quote",
// "--version", "--install-update"} runs version. Both secret switches reach secretUpdate, and
// --install-update beats --check-update. --transcribe takes the next argument as its path even
// when that is "--srt". Near misses such as "-version" fall through to the interface.
TEST(ProgramDispatch, TheFirstSwitchOfTheFixedOrderWins) {
    struct Case {
        std::vector<std::string> arguments;
        std::string call;
        int status;
        // False only where the interface starts rather than a command.
        bool commandPath = true;
    };
    const Case cases[] = {
        {{"--try-quote", "--version", "--install-update"}, "version", 0},
        {{"--check-update", "--set-llm-key"}, "secret", 10},
        {{"--set-telegram-token"}, "secret", 10},
        {{"--resummarize", "--render-html"}, "render", 11},
        {{"--check-library", "--resummarize"}, "resummarize", 12},
        {{"--try-glossary", "x", "--check-library"}, "check-library", 13},
        {{"--install-update"}, "update install", 14},
        {{"--check-update"}, "update check", 14},
        {{"--check-update", "--install-update"}, "update install", 14},
        {{"--try-name", "--try-glossary"}, "try-glossary", 15},
        {{"--telegram-check", "--try-name"}, "try-name", 16},
        {{"--try-quote", "q", "--telegram-check"}, "telegram-check", 17},
        {{"--transcribe", "a.wav", "--try-quote"}, "try-quote", 18},
        {{"--transcribe", "first.wav", "--transcribe", "second.wav"}, "transcribe first.wav", 19},
        {{"--transcribe", "--srt"}, "transcribe --srt", 19},
        {{"--help"}, "interface", 0, false},
        {{"--set-llm-key=x", "-version", "VERSION"}, "interface", 0, false},
        {{}, "interface", 0, false},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // The executable path leads the arguments, as it does in a real argument vector.
        Arguments arguments = {"/usr/bin/lorvane"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const EntryOutcome outcome = runProgramEntry(arguments, recorder.commands());
        // Printed with each failing expectation so the failing case can be identified.
        const std::string label = ::testing::PrintToString(c.arguments);
        // Exactly two calls: migrate, then the chosen command.
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"migrate", c.call})) << label;
        EXPECT_EQ(outcome.status, c.status) << label;
        EXPECT_EQ(outcome.commandPath, c.commandPath) << label;
    }
}

// A --transcribe with nothing after it is a usage error: status 2, a message on the given stream,
// and no command beyond migrate.
TEST(ProgramDispatch, TranscribeAsTheLastArgumentRunsNothing) {
    Recorder recorder;
    char* text = nullptr;
    size_t length = 0;
    // Collects what runProgramEntry writes to its error stream into a growing buffer.
    std::FILE* errors = open_memstream(&text, &length);
    const EntryOutcome outcome = runProgramEntry({"lorvane", "--srt", "--transcribe"}, recorder.commands(), errors);
    // text and length are only final after the stream is closed.
    std::fclose(errors);
    EXPECT_EQ(std::string(text, length), "--transcribe требует путь к файлу\n");
    std::free(text);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.commandPath);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"migrate"});
}

// Only existing regular files reach the interface, made absolute. A missing name, "--open", a
// directory, a dangling link and /dev/null are all dropped. A link to a regular file is kept under
// its own name rather than its target, and two.m4a, given twice, appears once.
TEST(ProgramDispatch, TheInterfaceGetsTheExistingRegularFilesAsAbsolutePaths) {
    namespace fs = std::filesystem;
    const testing::TemporaryFolder folder;
    testing::writeFile(folder / "one.wav", "a");
    testing::writeFile(folder / "two.m4a", "b");
    fs::create_symlink(folder / "two.m4a", folder / "link.m4a");
    fs::create_symlink(folder / "missing.wav", folder / "dangling.wav");
    fs::create_directory(folder / "folder.wav");

    // Relative names resolve against the temporary folder; the previous directory is restored once
    // the entry returns.
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    Recorder recorder;
    runProgramEntry({"two.m4a", "two.m4a", "--open", "missing.wav", (folder / "one.wav").string(), "folder.wav",
                     "dangling.wav", "link.m4a", "/dev/null"},
                    recorder.commands());
    fs::current_path(previous);

    EXPECT_EQ(recorder.calls.back(), "interface " + (folder / "two.m4a").string() + " " +
                                         (folder / "one.wav").string() + " " + (folder / "link.m4a").string());
}

}  // namespace
}  // namespace lorvane

/*
 * Checks which arguments sharedMediaFiles keeps, then runs a copy of the built share program end
 * to end. The ShareProgram fixture puts the program and a stub instance named "lorvane" together
 * in a temporary bin folder. It points XDG_RUNTIME_DIR at a private run folder and
 * LORVANE_STUB_RECORD at a record file, and clears LORVANE_STUB_ANSWER. The stub reports through
 * files beside the record: "record.started" gets its pid, "record.listening" appears once it
 * listens, and "record" gets the line it received. Each test checks the exit status, that nothing
 * was printed, and what reached or started the stub.
 */
#include "LorvaneShare/HandoffMessage.h"
#include "LorvaneShare/ShareProgram/SharedMedia.h"
#include "Platform/Process/ChildProcess.h"
#include "Support/CommandRun.h"
#include "Support/Eventually.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace lorvane::share {
namespace {

using lorvane::testing::readFile;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

using Finished = lorvane::testing::CommandRun;

// Runs the program, in `workingDirectory` when one is given.
Finished run(const fs::path& executable, std::vector<std::string> arguments, const fs::path& workingDirectory = {}) {
    // The current directory is process-wide, so it is put back after the command. Later tests and
    // relative paths then see the original directory.
    const fs::path previous = fs::current_path();
    if (!workingDirectory.empty()) fs::current_path(workingDirectory);
    Finished finished = lorvane::testing::runCommand(executable, std::move(arguments));
    fs::current_path(previous);
    return finished;
}

// Makes real audio and video files with sox and ffmpeg. It adds entries that must be dropped:
// text, a PDF, and a directory and a FIFO both named like MP3s. It also adds a symbolic link to
// a.mp3 that must be kept.
void makeMedia(const fs::path& folder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"/usr/bin/sox", {"-n", "-r", "8000", (folder / "c.wav").string(), "synth", "0.1", "sine", "440"}},
        {"/usr/bin/ffmpeg", {"-f", "lavfi", "-i", "sine=d=0.2", (folder / "a.mp3").string()}},
        {"/usr/bin/ffmpeg", {"-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "aac", (folder / "b.m4a").string()}},
        {"/usr/bin/ffmpeg", {"-f", "lavfi", "-i", "sine=d=0.2", (folder / "d.ogg").string()}},
        {"/usr/bin/ffmpeg", {"-f", "lavfi", "-i", "sine=d=0.2:sample_rate=48000", (folder / "e.opus").string()}},
        {"/usr/bin/ffmpeg",
         {"-f", "lavfi", "-i", "testsrc=d=0.2:s=64x64", "-c:v", "mpeg4", (folder / "f.mp4").string()}},
    };
    for (const auto& [program, arguments] : commands) {
        std::vector<std::string> all = arguments;
        // Adds ffmpeg's standard flags: do not read stdin, log only errors, overwrite existing
        // output.
        if (program.ends_with("ffmpeg")) all.insert(all.begin(), {"-nostdin", "-loglevel", "error", "-y"});
        // On failure, names the program and the file it was making.
        ASSERT_EQ(run(program, all).status, 0) << program << " " << arguments.back();
    }
    writeFile(folder / "notes.txt", "Not a recording.\n");
    writeFile(folder / "doc.pdf", "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    fs::create_directory(folder / "dir.mp3");
    // A FIFO with an audio extension checks that special files are dropped by more than their
    // name.
    ASSERT_EQ(::mkfifo((folder / "fifo.mp3").c_str(), 0600), 0);
    fs::create_symlink(folder / "a.mp3", folder / "link.mp3");
}

TEST(SharedMedia, KeepsTheAudioAndVideoFilesInOrderWithDuplicates) {
    const TemporaryFolder folder;
    makeMedia(folder.path());
    // Quotes, a newline, apostrophes and a dollar sign check that names special to a shell pass
    // through untouched.
    const std::string odd = "Запись \"1\"\n'2' $x.mp3";
    fs::copy_file(folder / "a.mp3", folder / odd);
    fs::copy_file(folder / "a.mp3", folder / "\xff.mp3");
    const std::string root = folder.path().string();
    // The percent-encoded dot decodes, so this URI names f.mp4.
    std::string fileURIOfVideo = "file://" + root + "/f%2Emp4";

    // Dropped here: the text, the PDF, the directory, the missing file, the FIFO, and the https
    // URL. Also dropped: the file URI with a host, the URI ending in an incomplete percent escape,
    // the name with an invalid byte, and /dev/null.
    const std::vector<std::string> arguments = {"a.mp3",
                                                "notes.txt",
                                                fileURIOfVideo,
                                                root + "/b.m4a",
                                                root + "/doc.pdf",
                                                root + "/dir.mp3",
                                                root + "/missing.mp3",
                                                root + "/fifo.mp3",
                                                root + "/link.mp3",
                                                "https://example.com/a.mp3",
                                                "file://host" + root + "/a.mp3",
                                                "file://" + root + "/c.wav%",
                                                root + "/c.wav",
                                                "d.ogg",
                                                "./e.opus",
                                                odd,
                                                "\xff.mp3",
                                                "/dev/null",
                                                "a.mp3"};
    // The link is kept under its own name and "./e.opus" is not normalised. The repeated a.mp3
    // stays, at its own place in the order.
    const std::vector<std::string> expected = {root + "/a.mp3",    root + "/f.mp4",  root + "/b.m4a",
                                               root + "/link.mp3", root + "/c.wav",  root + "/d.ogg",
                                               root + "/./e.opus", root + "/" + odd, root + "/a.mp3"};
    // Relative arguments are placed in the given working directory.
    EXPECT_EQ(sharedMediaFiles(arguments, folder.path()), expected);
    // Without a working directory relative names cannot be placed.
    EXPECT_EQ(sharedMediaFiles({"a.mp3", root + "/c.wav"}, {}), std::vector<std::string>{root + "/c.wav"});
}

// A copy of the share program with the stub instance as "lorvane" beside it,
// its socket below a private runtime folder of the test's own.
class ShareProgram : public ::testing::Test {
protected:
    // folder_ is declared first, so it is built before the environment settings that use its path.
    // It is destroyed last, after they are restored.
    ShareProgram()
        : runtime_("XDG_RUNTIME_DIR", (folder_ / "run").string()),
          record_("LORVANE_STUB_RECORD", (folder_ / "record").string()),
          answer_("LORVANE_STUB_ANSWER", std::nullopt) {
        fs::create_directories(folder_ / "bin");
        fs::create_directory(folder_ / "run");
        // Owner-only access gives the run folder mode 0700, like a per-user runtime folder.
        fs::permissions(folder_ / "run", fs::perms::owner_all);
        // The stub is copied next to the program because the share program starts the instance
        // found beside it.
        fs::copy_file(LORVANE_SHARE_PROGRAM, share());
        fs::copy_file(LORVANE_SHARE_STUB_INSTANCE, folder_ / "bin" / "lorvane");
        EXPECT_EQ(run("/usr/bin/sox", {"-n", "-r", "8000", media().string(), "synth", "0.1", "sine", "440"}).status, 0);
        writeFile(folder_ / "notes.txt", "text\n");
    }
    // The destructor body runs before folder_ is removed, so the started file can still be read
    // here; it does not wait for the line.
    ~ShareProgram() override {
        // A stub that never listens is still waiting: end it.
        if (const std::optional<pid_t> stub = startedStub()) ::kill(*stub, SIGKILL);
    }

    // The pid a started stub wrote. The share program ends once it has
    // started the stub, which may write its line only after that: with
    // `waiting`, this waits for the line.
    std::optional<pid_t> startedStub(bool waiting = false) const {
        // Stays empty when no stub wrote a pid.
        std::optional<pid_t> stub;
        const auto written = [&] {
            std::error_code error;
            // The error_code form keeps a missing file from throwing.
            if (!fs::is_regular_file(startedFile(), error)) return false;
            const std::string line = readFile(startedFile());
            // A line without its newline may still be being written, so it counts as not yet
            // written.
            if (!line.ends_with('\n')) return false;
            // atoi gives 0 for text that is not a number, so such a line counts as written but
            // yields no pid.
            if (const int pid = std::atoi(line.c_str()); pid > 0) stub = pid;
            return true;
        };
        // Waits only when asked to and the line is not there yet.
        if (!written() && waiting) lorvane::testing::eventually(written);
        return stub;
    }

    fs::path share() const { return folder_ / "bin" / "lorvane-share"; }
    fs::path socketFolder() const { return folder_ / "run" / "lorvane"; }
    fs::path startedFile() const { return folder_ / "record.started"; }
    fs::path listeningFile() const { return folder_ / "record.listening"; }
    fs::path media() const { return folder_ / "a.wav"; }
    // Empty when the stub never received anything.
    std::string received() const { return fs::exists(folder_ / "record") ? readFile(folder_ / "record") : ""; }

    TemporaryFolder folder_;
    ScopedEnvironment runtime_;
    ScopedEnvironment record_;
    ScopedEnvironment answer_;
};

// Neither argument is media, so no stub is started and even the socket folder is not created.
TEST_F(ShareProgram, WithNothingToHandOverStartsNothingAndSaysNothing) {
    const Finished finished = run(share(), {(folder_ / "notes.txt").string(), (folder_ / "missing.mp3").string()});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.output, "");
    EXPECT_FALSE(fs::exists(startedFile()));
    EXPECT_FALSE(fs::exists(socketFolder()));
}

// Binding a Unix socket and closing it without unlinking leaves a socket file that nothing serves.
TEST_F(ShareProgram, StartsTheInstanceBesideItOverAStaleSocketAndHandsTheFilesOverInOneMessage) {
    // An instance killed before it could clean up leaves its socket file behind.
    fs::create_directory(socketFolder());
    fs::permissions(socketFolder(), fs::perms::owner_all);
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field; the zeroed address keeps the path
        // terminated.
        std::strncpy(address.sun_path, (socketFolder() / "open.sock").c_str(), sizeof(address.sun_path) - 1);
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    // Run in folder_ so the relative "a.wav" resolves. notes.txt is dropped and both media paths
    // go in the single message.
    const Finished finished = run(share(), {"a.wav", "notes.txt", media().string()}, folder_.path());
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.output, "");
    EXPECT_EQ(received(), encodeHandoff(HandoffRequest::opening({media().string(), media().string()})));
}

TEST_F(ShareProgram, HandsOverToARunningInstanceWithoutStartingAnother) {
    // Starts the stub directly, as an instance that is already running.
    platform::ChildProcessOptions options;
    options.executable = folder_ / "bin" / "lorvane";
    platform::ChildProcess running = platform::ChildProcess::start(options);
    // Waits until the stub listens before handing over.
    ASSERT_TRUE(lorvane::testing::eventually([&] { return fs::exists(listeningFile()); }));
    const Finished finished = run(share(), {media().string()});
    EXPECT_EQ(finished.status, 0);
    // The stub exits 0 after answering the one connection.
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(received(), encodeHandoff(HandoffRequest::opening({media().string()})));
    // The stub truncates the started file when it writes, so a second stub would have replaced
    // this pid with its own.
    EXPECT_EQ(std::stoi(readFile(startedFile())), running.pid());
}

TEST_F(ShareProgram, FailsWhenTheInstanceRefusesOrNeverListens) {
    // "refuse" makes the stub answer {"ok":false}; "silent" makes it sleep without ever listening.
    for (const char* answer : {"refuse", "silent"}) {
        // Overrides the cleared answer_ for this round only; the setting is restored at the end of
        // the round.
        const ScopedEnvironment setting("LORVANE_STUB_ANSWER", answer);
        const Finished finished = run(share(), {media().string()});
        EXPECT_EQ(finished.status, 1) << answer;
        EXPECT_EQ(finished.output, "") << answer;
        // The share program may exit before the stub writes its pid, so this waits for it.
        const std::optional<pid_t> stub = startedStub(true);
        EXPECT_TRUE(stub) << answer;
        // The silent stub would keep sleeping, so it is ended here rather than left to the next
        // round.
        if (stub) ::kill(*stub, SIGKILL);
        // Removed so the next round and the destructor do not see this stub's pid.
        fs::remove(startedFile());
        fs::remove(listeningFile());
    }
}

TEST_F(ShareProgram, ARefusedSocketFolderFailsWithoutStartingAnything) {
    const std::vector<std::pair<std::string, std::function<void()>>> folders = {
        {"mode 0755",
         [&] {
             fs::create_directory(socketFolder());
             // Mode 0755: the folder is open to group and others.
             fs::permissions(socketFolder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
         }},
        {"a link",
         [&] {
             fs::create_directory(folder_ / "elsewhere");
             fs::permissions(folder_ / "elsewhere", fs::perms::owner_all);
             // A link to a private folder, which is still refused because it is a link.
             fs::create_directory_symlink(folder_ / "elsewhere", socketFolder());
         }},
        {"a plain file", [&] { writeFile(socketFolder(), ""); }},
    };
    for (const auto& [name, make] : folders) {
        make();
        const Finished finished = run(share(), {media().string()});
        EXPECT_EQ(finished.status, 1) << name;
        EXPECT_EQ(finished.output, "") << name;
        // No started file shows that no stub was launched.
        EXPECT_FALSE(fs::exists(startedFile())) << name;
        // remove_all deletes the link itself, not its target, so each round starts with no socket
        // folder.
        fs::remove_all(socketFolder());
    }
}

}  // namespace
}  // namespace lorvane::share

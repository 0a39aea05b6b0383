/*
 * These tests cover small platform values: the UUID text form and the uniqueness of random UUIDs
 * across threads and a fork, Base64 round trips, SHA-256 fed in pieces and read from a descriptor,
 * XDG folder lookup, and the private temporary folder. The folder tests set environment variables
 * through ScopedEnvironment, which restores them when it goes out of scope, so every folder
 * function reads the values set just before the call.
 */
#include "Platform/Base64.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Sha256.h"
#include "Platform/UUID.h"
#include "Support/TestEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;

TEST(UUIDs, WrittenUpperCaseReadInAnyCase) {
    const UUID id = UUID::random();
    const std::string text = id.string();
    // The text is upper case, with version nibble 4 and a variant digit of 8, 9, A or B.
    EXPECT_TRUE(
        std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(UUID::parse(lower), id);
    // The rejected forms are empty text, text that is not hex, 32 hex digits without hyphens, a
    // non-hex G, and one character too many.
    for (const char* bad : {"", "not-a-uuid", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"})
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
}

TEST(UUIDs, RandomOnesNeverRepeatAcrossThreadsOrAForkedChild) {
    // Several threads, each well past one page of drawn randomness.
    std::vector<std::vector<UUID>> made(4);
    std::vector<std::thread> threads;
    for (auto& ids : made)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i) ids.push_back(UUID::random());
        });
    for (auto& thread : threads) thread.join();
    std::set<UUID> seen;
    for (const auto& ids : made)
        for (const UUID& id : ids) {
            // Byte 6 carries version 4 in its high nibble and byte 8 carries variant 10 in its top
            // two bits.
            EXPECT_EQ(id.bytes()[6] >> 4, 4);
            EXPECT_EQ(id.bytes()[8] >> 6, 2);
            // insert returns false in second for a value already seen, so any repeat among the
            // 4000 ids fails here.
            EXPECT_TRUE(seen.insert(id).second);
        }

    // A child forked mid-page must not hand out what the parent hands out next.
    (void)UUID::random();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const UUID id = UUID::random();
        // _exit keeps the child from running the parent's exit handlers and test teardown a second
        // time.
        const bool written = write(pipeEnds[1], id.bytes().data(), 16) == 16;
        _exit(written ? 0 : 1);
    }
    // Closing the parent's write end makes read return 0 if the child dies without writing,
    // instead of blocking.
    close(pipeEnds[1]);
    const UUID parentNext = UUID::random();
    std::array<uint8_t, 16> childBytes{};
    EXPECT_EQ(read(pipeEnds[0], childBytes.data(), 16), 16);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(childBytes, parentNext.bytes());
}

TEST(Base64, RoundTripsAndRejectsMalformedText) {
    // Lengths 0 to 6 give every padding count (none, one or two '='), and the last sample holds
    // NUL and high bytes.
    const std::vector<std::string> samples = {"",     "f",     "fo",     "foo",
                                              "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
    for (const std::string& text : samples) {
        const std::string encoded = base64::encode(text);
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    EXPECT_EQ(base64::encode(std::string("foobar")), "Zm9vYmFy");
    // The rejected inputs are a length that is not a multiple of 4, a character outside the
    // alphabet, too much padding, and padding followed by more data.
    for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zg==Zg=="}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

TEST(Sha256, KnownDigestsFedInPiecesAndReadFromFiles) {
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const std::filesystem::path file = folders::dataHome() / "digest.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 8));
        Sha256 hasher;
        // Seven-byte pieces do not divide 64, so updates keep straddling block boundaries.
        for (size_t at = 0; at < c.bytes.size(); at += 7) hasher.update(std::string_view(c.bytes).substr(at, 7));
        EXPECT_EQ(hasher.hexDigest(), c.digest);

        lorvane::testing::writeFile(file, c.bytes);
        const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // An odd buffer size makes the file reads fall out of step with the 64-byte blocks.
        char buffer[4093];
        EXPECT_EQ(sha256HexOfFile(descriptor.get(), buffer), c.digest);
    }
    // A read that fails is the system's error, not a digest of what came before.
    const FileDescriptor folder(::open(folders::dataHome().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char buffer[64];
    try {
        // Reading a folder's descriptor fails with EISDIR, which arrives as a PosixError.
        sha256HexOfFile(folder.get(), buffer);
        ADD_FAILURE() << "a folder was hashed";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
}

TEST(Folders, FollowTheXDGVariablesAndFallBackToHome) {
    using lorvane::testing::ScopedEnvironment;
    ScopedEnvironment home("HOME", "/home/tester");
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        // A relative XDG value is ignored just as an unset one is, so both paths fall back to
        // folders under HOME.
        ScopedEnvironment state("XDG_STATE_HOME", "relative/ignored");
        EXPECT_EQ(folders::applicationSupport(), "/home/tester/.local/share/Lorvane");
        EXPECT_EQ(folders::logs(), "/home/tester/.local/state/Lorvane/Logs");
    }
    ScopedEnvironment cache("XDG_CACHE_HOME", "/var/cache/x");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/etc/x");
    EXPECT_EQ(folders::caches(), "/var/cache/x/Lorvane");
    EXPECT_EQ(folders::defaults(), "/etc/x/Lorvane/defaults");
}

TEST(Folders, PrivateTemporaryFolderIsMadeAndNarrowed) {
    lorvane::testing::TemporaryFolder cacheHome;
    lorvane::testing::ScopedEnvironment cache("XDG_CACHE_HOME", cacheHome.path().string());
    const std::filesystem::path expected = cacheHome / "Lorvane" / "tmp";
    EXPECT_EQ(folders::makePrivateTemporary(), expected);
    EXPECT_EQ(lorvane::testing::fileMode(expected), 0700u);
    // After the mode is widened, the second call narrows it back to 0700 instead of taking the
    // existing folder as it is.
    std::filesystem::permissions(expected, std::filesystem::perms(0755));
    EXPECT_EQ(folders::makePrivateTemporary(), expected);
    EXPECT_EQ(lorvane::testing::fileMode(expected), 0700u);
}

TEST(TestSupport, KnowsTheSourceAndBuildTrees) {
    EXPECT_TRUE(std::filesystem::exists(lorvane::testing::sourceDirectory() / "CMakeLists.txt"));
    EXPECT_TRUE(std::filesystem::exists(lorvane::testing::binaryDirectory() / "CMakeCache.txt"));
}

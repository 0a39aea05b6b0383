/*
 * Checks the hand-off pieces one at a time. A request must encode to a single newline-terminated
 * line that decodes back unchanged, and decoding must accept only the opening and reopening forms
 * within the path and byte limits. Only {"ok":true} counts as an acceptance. The tests also fix
 * where the socket path is placed, which socket folders are refused, and that sending where
 * nothing serves gives noListener.
 */
#include "LorvaneShare/HandoffClient.h"
#include "LorvaneShare/HandoffMessage.h"
#include "LorvaneShare/HandoffSocket.h"
#include "Support/TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lorvane::share {
namespace {

using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;

TEST(HandoffMessage, EncodesOneLineAndReadsItBack) {
    // The duplicate path and the name with quotes and non-ASCII letters check two things: escaping
    // keeps the line intact, and duplicates survive the round trip.
    const HandoffRequest opening = HandoffRequest::opening({"/tmp/a b.m4a", "/tmp/Запись \"1\".wav", "/tmp/a b.m4a"});
    const std::string line = encodeHandoff(opening);
    ASSERT_EQ(line.back(), '\n');
    // The terminating newline is the only one, so nothing inside the paths broke the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Decoding takes the line without its newline.
    EXPECT_EQ(decodeHandoff(std::string_view(line).substr(0, line.size() - 1)), opening);
    EXPECT_EQ(encodeHandoff(HandoffRequest::reopening()), "{\"reopen\":true}\n");
    EXPECT_EQ(decodeHandoff("{\"reopen\":true}"), HandoffRequest::reopening());
}

TEST(HandoffMessage, RefusesEverythingButTheTwoFormsWithinTheLimits) {
    std::string manyPaths = "{\"open\":[";
    // Runs maximumHandoffPaths + 1 times, one entry over the limit; with a limit of 3 it would
    // write four "/a" entries. Only the first entry has no leading comma.
    for (size_t index = 0; index <= maximumHandoffPaths; ++index) manyPaths += (index ? ",\"/a\"" : "\"/a\"");
    manyPaths += "]}";
    // The path alone has maximumHandoffBytes + 1 characters, so the line is over the byte limit
    // whatever its framing.
    const std::string oversize = "{\"open\":[\"/" + std::string(maximumHandoffBytes, 'a') + "\"]}";
    // Covers empty and non-JSON text, a non-object, reopen not exactly true, and an empty or
    // non-string open list. It also covers open not being an array, both keys at once, and a path
    // holding a byte that is not valid UTF-8. Failures print only 80 characters because the
    // oversize line is huge.
    for (const std::string& line :
         {std::string(""), std::string("garbage"), std::string("[]"), std::string("{\"reopen\":false}"),
          std::string("{\"reopen\":1}"), std::string("{\"open\":[]}"), std::string("{\"open\":[1]}"),
          std::string("{\"open\":\"/a.m4a\"}"), std::string("{\"open\":[\"/a\"],\"reopen\":true}"),
          std::string("{\"open\":[\"\xff\"]}"), manyPaths, oversize})
        EXPECT_FALSE(decodeHandoff(line)) << line.substr(0, 80);
}

TEST(HandoffMessage, OnlyOkTrueIsAnAcceptance) {
    EXPECT_TRUE(decodeHandoffAnswer("{\"ok\":true}"));
    for (const char* answer : {"{\"ok\":false}", "{\"ok\":1}", "{}", "", "ok"})
        EXPECT_FALSE(decodeHandoffAnswer(answer));
}

TEST(HandoffSocket, LivesInTheRuntimeFolderElseInThePrivateCacheFolder) {
    {
        // The inner block restores XDG_RUNTIME_DIR before the fallback case below.
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(handoffSocketPath(), "/run/user/1000/lorvane/open.sock");
    }
    // std::nullopt unsets the variable, forcing the fallback to XDG_CACHE_HOME.
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment cache("XDG_CACHE_HOME", "/home/u/.cache");
    EXPECT_EQ(handoffSocketPath(), "/home/u/.cache/Lorvane/tmp/open.sock");
}

TEST(HandoffSocket, OnlyAPrivateFolderOfThisUserIsTrusted) {
    const TemporaryFolder folder;
    const auto made = folder / "made";
    // An empty optional means acceptance; the folder and its missing parent are created, and the
    // folder itself gets mode 0700.
    EXPECT_EQ(prepareSocketFolder(made / "lorvane"), std::nullopt);
    EXPECT_EQ(lorvane::testing::fileMode(made / "lorvane"), 0700u);

    const auto wide = folder / "wide";
    std::filesystem::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    // A value means refusal: a folder readable by others is refused, not tightened.
    EXPECT_TRUE(prepareSocketFolder(wide));
    EXPECT_EQ(lorvane::testing::fileMode(wide), 0755u);  // never narrowed behind the user's back

    const auto link = folder / "link";
    std::filesystem::create_directory_symlink(made / "lorvane", link);
    // A symbolic link is refused even though it points at an accepted private folder.
    EXPECT_TRUE(folderRefusal(link));

    lorvane::testing::writeFile(folder / "plain", "");
    // A plain file where the folder should be is refused too.
    EXPECT_TRUE(prepareSocketFolder(folder / "plain"));
}

TEST(HandoffClient, FindsNoListenerWhereNothingListensOrTheFolderIsRefused) {
    const TemporaryFolder folder;
    ASSERT_EQ(prepareSocketFolder(folder / "private"), std::nullopt);
    EXPECT_EQ(sendHandoff(folder / "private" / "open.sock", HandoffRequest::reopening()), HandoffOutcome::noListener);
    lorvane::testing::writeFile(folder / "private" / "open.sock", "not a socket");
    // A regular file at the socket path also counts as no listener rather than as an error.
    EXPECT_EQ(sendHandoff(folder / "private" / "open.sock", HandoffRequest::reopening()), HandoffOutcome::noListener);
    EXPECT_FALSE(listenerAnswers(folder / "private" / "open.sock"));
}

}  // namespace
}  // namespace lorvane::share

/*
 * Seeds 300 leftover temporary siblings beside each of three state files, as writes killed midway
 * would leave them, then runs one fresh write of each and checks that the start cleared them. The
 * queue and post-processing files share one folder, and the templates store has its own. Every
 * sibling is written before any writer starts. Each file must end with its target present and only
 * the sibling young enough to be a live write.
 */
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/Queue/QueuePersistence.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/UUID.h"
#include "Support/TestEnvironment.h"

#include <functional>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// The hidden siblings beside a target, as a write killed midway leaves them.
size_t siblingsOf(const fs::path& target) {
    // For queue.json the prefix is ".queue.json.", so neither the target itself nor the siblings
    // of other files in the same folder are counted.
    const std::string prefix = "." + target.filename().string() + ".";
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        const std::string name = entry.path().filename().string();
        count += name.starts_with(prefix) && name.ends_with(".tmp");
    }
    return count;
}

}  // namespace

TEST(KilledStateWrites, AStartLeavesAtMostTheYoungestSiblingOfEachStateFile) {
    TemporaryFolder folder;
    const fs::path support = folder / "Lorvane";
    fs::create_directories(support / "Templates");
    const platform::UUID record = platform::UUID::random();
    struct Writer {
        const char* name;
        fs::path target;
        std::function<void()> start;  // the first write of a new process
    };
    const Writer writers[] = {
        {"queue", support / "queue.json",
         [&] {
             QueuePersistence(support / "queue.json").save(QueueState{1, {{"/a.m4a", false, {}, "local", {}}}});
         }},
        {"post-processing", support / "post-processing.json",
         [&] {
             PersistedPostProcessing state;
             state.jobs = {{record, "polish", std::nullopt, "default"}};
             PostProcessingPersistence(support).save(state);
         }},
        {"templates", support / "Templates" / "meeting.json",
         [&] { SummaryTemplateStore(support / "Templates").all(); }},
    };
    // 300 writes of each file killed midway: the last five minutes ago, the
    // others one every ten minutes before the last hour.
    for (const Writer& writer : writers) {
        for (int kill = 0; kill < 300; ++kill) {
            const fs::path sibling = platform::temporarySiblingPath(writer.target);
            lorvane::testing::writeFile(sibling, "{\"partial\": ");
            // Kill 299 is five minutes old, kill 298 is 65 minutes and kill 0 is 65 + 10 × 298 =
            // 3045 minutes, so all but the last are over an hour old.
            lorvane::testing::backdate(sibling, std::chrono::minutes(kill == 299 ? 5 : 65 + 10 * (298 - kill)));
        }
        // Confirms that every name from temporarySiblingPath matches the pattern siblingsOf
        // counts, and that none of the 300 paths collided.
        ASSERT_EQ(siblingsOf(writer.target), 300u) << writer.name;
    }
    for (const Writer& writer : writers) writer.start();
    for (const Writer& writer : writers) {
        EXPECT_EQ(siblingsOf(writer.target), 1u) << writer.name << ": the five-minute-old one may be a live write";
        // The templates writer only calls all(), so reading the store must create meeting.json for
        // this to hold.
        EXPECT_TRUE(fs::exists(writer.target)) << writer.name;
    }
}

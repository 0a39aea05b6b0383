/*
 * Checks the guard that refuses a speech-model download when the disk is short. Free space comes
 * from an injected callable that takes a folder and returns an optional byte count, so each case
 * fixes the figure the guard sees. The required figure is either derived from the model profile
 * plus MODEL_DOWNLOAD_HEADROOM_BYTES or, for a listed download, is the listed size plus that
 * headroom. Refusals surface as SpeechModelCacheError, whose English and Russian texts are checked
 * in full or by prefix.
 */
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/LocalizedDescription.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {
constexpr auto profile = SpeechModelProfile::multilingualV3;
// The figure the guard requires for this profile with the standard headroom; the refusal message
// prints it as 1.01 GB.
constexpr int64_t needed = 1'006'632'960;
}  // namespace

TEST(SpeechModelDiskSpace, GuardRefusesOnlyAReadableShortFigure) {
    EXPECT_EQ(speechModelDownloadRequiredBytes(profile, MODEL_DOWNLOAD_HEADROOM_BYTES), needed);

    struct Case {
        std::optional<int64_t> available;
        bool refused;
    };
    // Every readable figure below the requirement is refused, zero included. An equal or larger
    // figure passes, and a missing figure or a negative one such as -1 is let through rather than
    // refused.
    const std::vector<Case> cases = {
        {900'000'000, true}, {needed - 1, true},    {0, true},   {needed, false},
        {needed + 1, false}, {std::nullopt, false}, {-1, false}, {INT64_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unreadable");
        // Records each folder the guard asks about, so the check after the try can show it asks
        // once, for the cache base directory, whatever the outcome.
        std::vector<fs::path> asked;
        const auto source = [&](const fs::path& path) {
            asked.push_back(path);
            return c.available;
        };
        try {
            assertSufficientDiskSpaceForSpeechModelDownload(profile, source);
            EXPECT_FALSE(c.refused);
        } catch (const SpeechModelCacheError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(error.domain(), "Lorvane");
            EXPECT_EQ(error.code(), -8);
            // Only refused cases reach here, and each of them in this table carries a value, so
            // the dereference always has something to read.
            const auto available = static_cast<uint64_t>(*c.available);
            // The text is fixed except for the Available figure, which is formatted by the same
            // byte formatter in English.
            EXPECT_EQ(std::string(error.what()),
                      "Lorvane needs about 460 MB of free disk space to download Parakeet TDT v3, plus room to "
                      "prepare it.\n\nAvailable: " +
                          formattedByteCount(available, InterfaceLanguage::english) +
                          "\nNeeded: 1.01 GB\n\nFree some disk space, then retry loading the speech model. Audio is "
                          "not uploaded.");
            EXPECT_EQ(platform::localizedDescription(error, platform::DescriptionLanguage::english), error.what());
            // The Russian text writes the decimal with a comma, so Needed reads 1,01 ГБ.
            EXPECT_EQ(platform::localizedDescription(error, platform::DescriptionLanguage::russian),
                      "Лорвейну нужно около 460 МБ свободного места на диске, чтобы скачать Parakeet TDT v3, и ещё "
                      "немного, чтобы подготовить её.\n\nСвободно: " +
                          formattedByteCount(available, InterfaceLanguage::russian) +
                          "\nНужно: 1,01 ГБ\n\nОсвободите место на диске и снова загрузите модель распознавания. "
                          "Звук никуда не отправляется.");
        }
        EXPECT_EQ(asked, std::vector<fs::path>{speechModelCacheBaseDirectory()});
        // The detail function makes the same decision without throwing: it yields a value exactly
        // in the refused cases.
        EXPECT_EQ(speechModelDiskSpaceFailureDetail(profile, c.available, needed).has_value(), c.refused);
    }
}

// A download whose size the hub listed is guarded with that size plus the
// headroom and named by it; a listing claiming more than any disk holds is
// refused, not wrapped around.
TEST(SpeechModelDiskSpace, AListedDownloadIsGuardedAndNamedByItsListedSize) {
    const int64_t listed = 697'123'456;
    const int64_t required = listed + MODEL_DOWNLOAD_HEADROOM_BYTES;
    const auto freeSpace = [](int64_t bytes) {
        return [bytes](const fs::path&) { return std::optional<int64_t>(bytes); };
    };
    // Free space exactly equal to the listed size plus headroom is enough.
    EXPECT_NO_THROW(assertSufficientDiskSpaceForListedDownload(profile, listed, freeSpace(required)));
    try {
        assertSufficientDiskSpaceForListedDownload(profile, listed, freeSpace(required - 1));
        ADD_FAILURE() << "a short figure passed";
    } catch (const SpeechModelCacheError& error) {
        EXPECT_EQ(error.code(), -8);
        // Only the prefix is compared. One byte short, Available and Needed both round to 1.22 GB,
        // and the listed size appears as 697.1 MB rather than the profile's approximate figure.
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("Lorvane needs 697.1 MB of free disk space to download Parakeet TDT v3, plus room "
                                     "to prepare it.\n\n"
                                     "Available: 1.22 GB\nNeeded: 1.22 GB"))
            << error.what();
        EXPECT_TRUE(
            platform::localizedDescription(error, platform::DescriptionLanguage::russian)
                .starts_with("Лорвейну нужно 697,1 МБ свободного места на диске, чтобы скачать Parakeet TDT v3"));
    }
    // With INT64_MAX - 1 bytes free, a sum that wrapped to a negative requirement would pass, so
    // the guard must still throw here.
    EXPECT_THROW(assertSufficientDiskSpaceForListedDownload(profile, INT64_MAX, freeSpace(INT64_MAX - 1)),
                 SpeechModelCacheError);
}

TEST(SpeechModelDiskSpace, FreeSpaceIsAskedOfTheNearestExistingFolder) {
    lorvane::testing::TemporaryFolder folder;
    // An existing folder is answered directly with a non-negative figure.
    const auto available = availableImportantDiskSpaceBytes(folder.path());
    ASSERT_TRUE(available.has_value());
    EXPECT_GE(*available, 0);

    // /proc reports no free blocks, while every disk-backed ancestor above it would.
    EXPECT_EQ(availableImportantDiskSpaceBytes("/proc/no-such-folder/deeper/"), 0);
    // A path that does not exist yet is answered from its nearest existing ancestor, the temporary
    // folder, whose disk has free space.
    EXPECT_GT(availableImportantDiskSpaceBytes(folder / "not-yet/made"), 0);
}

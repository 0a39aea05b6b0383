/*
 * Tests where the speech model cache lives and how its removal guards the disk. The cache sits
 * under the Vokaline support folder in the data home. isSafeSpeechModelCacheDirectory is a lexical
 * check that a path lies strictly below the support folder.
 * isExistingSpeechModelCacheDirectorySafeForRemoval also needs every step to be an existing real
 * folder rather than a link. removeSpeechModelCacheDirectory throws unexpectedCachePath at the
 * call for paths outside the support folder. It throws unsafeCachePath through its future for
 * linked paths, yields false when nothing is there, and otherwise deletes without following links.
 * detail::removeCheckedCacheFolder runs a hook between its check and the deletion, which lets a
 * test swap a step for a link at that moment.
 */
#include "LorvaneCore/ModelIntegrity/Detail/CheckedCacheFolder.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "Platform/Files/Folders.h"
#include "Platform/LocalizedDescription.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::readFile;
using lorvane::testing::writeFile;
using vokaline::Repo;
namespace fs = std::filesystem;

namespace {

// The last step of the cache path under Models for the parakeetV3 repository.
const std::string modelFolderName = vokaline::repo::folderName(Repo::parakeetV3);

// The code of the SpeechModelCacheError a call throws at once (0 when it does
// not), with its English and Russian descriptions.
template <class Call>
long refusalCode(Call call, std::string* description = nullptr, std::string* russian = nullptr) {
    // Only SpeechModelCacheError is caught, so any other exception escapes and fails the test.
    // Every refusal must carry the "Lorvane" domain.
    try {
        call();
    } catch (const SpeechModelCacheError& error) {
        EXPECT_EQ(error.domain(), "Lorvane");
        if (description) *description = error.what();
        // The language is passed explicitly, so the Russian text does not depend on the current
        // description language.
        if (russian) *russian = platform::localizedDescription(error, platform::DescriptionLanguage::russian);
        return error.code();
    }
    return 0;
}

// The support folder of the package in this test's data folder, with its models folder.
class SpeechModelCacheRemoval : public ::testing::Test {
protected:
    // These paths are built from the data home when the fixture is constructed. "outside" is a
    // sibling of the support folder and so lies beyond the containment boundary.
    fs::path support = platform::folders::dataHome() / "Vokaline";
    fs::path models = support / "Models";
    fs::path outside = platform::folders::dataHome() / "Outside";

    void SetUp() override {
        // This also creates the support folder, so each test starts with real folders to link to
        // or remove. keep.txt must survive every removal below.
        fs::create_directories(models);
        writeFile(outside / "keep.txt", "keep");
    }
};

}  // namespace

TEST(SpeechModelCacheLocation, FollowsTheSpeechPackagesModelsFolder) {
    const fs::path support = platform::folders::dataHome() / "Vokaline";
    EXPECT_EQ(resolvedVokalineSupportDirectory(), support);
    // An explicit support folder is returned unchanged.
    EXPECT_EQ(resolvedVokalineSupportDirectory(fs::path("/elsewhere")), fs::path("/elsewhere"));
    EXPECT_EQ(speechModelCacheBaseDirectory(), vokaline::MLModelConfigurationUtils::defaultModelsDirectory());
    EXPECT_EQ(speechModelCacheBaseDirectory().parent_path(), support);
    EXPECT_EQ(speechModelCacheDirectory(SpeechModelProfile::multilingualV3),
              vokaline::MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));

    // Anything there counts, even a dangling link.
    const fs::path cache = speechModelCacheDirectory(SpeechModelProfile::multilingualV3);
    // A dangling link counts as present, so the existence check looks at the entry itself, not its
    // target.
    EXPECT_FALSE(speechModelCacheExists(SpeechModelProfile::multilingualV3));
    fs::create_directories(cache.parent_path());
    fs::create_symlink(support / "gone", cache);
    EXPECT_TRUE(speechModelCacheExists(SpeechModelProfile::multilingualV3));
    fs::remove(cache);
    fs::create_directories(cache);
    EXPECT_TRUE(speechModelCacheExists(SpeechModelProfile::multilingualV3));
}

TEST(SpeechModelCacheContainment, OnlyPathsStrictlyBelowTheSupportFolderPass) {
    const fs::path support = "/data/Vokaline";
    struct Case {
        std::string directory;
        bool safe;
    };
    // Containment is judged after "." and ".." are resolved. Models itself passes and "old/.."
    // leads back inside. The support folder in any spelling fails, and so do siblings sharing a
    // prefix, escapes through "..", a relative path and a cache path with a trailing slash.
    const std::vector<Case> cases = {
        {"/data/Vokaline/Models/" + modelFolderName, true},
        {"/data/Vokaline/Models", true},
        {"/data/Vokaline/Models/./" + modelFolderName, true},
        {"/data/Vokaline/Models/old/../" + modelFolderName, true},
        {"/data/Vokaline", false},
        {"/data/Vokaline/", false},
        {"/data/Vokaline/.", false},
        {"/data/Vokaline2/Models/" + modelFolderName, false},
        {"/data/VokalineModels", false},
        {"/data/Vokaline/../Other", false},
        {"/data/Vokaline/Models/../..", false},
        {"/data/Vokaline/Models/" + modelFolderName + "/", false},
        {"data/Vokaline/Models/" + modelFolderName, false},
        {"/other/Vokaline/Models/" + modelFolderName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(isSafeSpeechModelCacheDirectory(c.directory, support), c.safe);
        // A trailing slash on the support argument must not change any verdict.
        EXPECT_EQ(isSafeSpeechModelCacheDirectory(c.directory, fs::path("/data/Vokaline/")), c.safe);
    }
    // Without an override the package's own support folder is the measure.
    EXPECT_TRUE(isSafeSpeechModelCacheDirectory(speechModelCacheDirectory(SpeechModelProfile::multilingualV3)));
    // The support folder itself fails, since only paths strictly below it pass.
    EXPECT_FALSE(isSafeSpeechModelCacheDirectory(*resolvedVokalineSupportDirectory()));
}

TEST_F(SpeechModelCacheRemoval, PlainFolderRuleRefusesLinksAndFiles) {
    fs::create_directories(models / "real");
    fs::create_directory_symlink(models / "real", models / modelFolderName);
    writeFile(models / "file", "x");
    struct Case {
        fs::path directory;
        bool plain;
    };
    // The link at the model folder name passes the lexical check, as shown after the loop, but
    // fails here. A file, a missing path, a path through the link and the outside folder fail too.
    const std::vector<Case> cases = {
        {models / "real", true},
        {models, true},
        {models / modelFolderName, false},  // a link to a real folder inside the support folder
        {models / "file", false},
        {models / "missing", false},
        {models / modelFolderName / "sub", false},
        {outside, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory.string());
        EXPECT_EQ(isExistingSpeechModelCacheDirectorySafeForRemoval(c.directory), c.plain);
    }
    EXPECT_TRUE(isSafeSpeechModelCacheDirectory(models / modelFolderName));
    EXPECT_TRUE(isExistingPlainDirectory(models / "real"));
    EXPECT_FALSE(isExistingPlainDirectory(models / modelFolderName));
    EXPECT_FALSE(isExistingPlainDirectory(models / "file"));
    EXPECT_FALSE(isExistingPlainDirectory(models / "missing"));

    // The support folder itself reached through a link fails too.
    const fs::path linkedSupport = platform::folders::dataHome() / "LinkedVokaline";
    fs::create_directory_symlink(support, linkedSupport);
    // When the support argument is itself a link, even a real folder below it is refused. The same
    // folder through the real support path passes.
    EXPECT_FALSE(isExistingSpeechModelCacheDirectorySafeForRemoval(linkedSupport / "Models" / "real", linkedSupport));
    EXPECT_TRUE(isExistingSpeechModelCacheDirectorySafeForRemoval(support / "Models" / "real", support));
}

TEST_F(SpeechModelCacheRemoval, LinkedModelFolderIsRefusedAndNothingIsDeleted) {
    writeFile(models / "real" / "weights.bin", "weights");
    fs::create_directory_symlink(models / "real", models / modelFolderName);
    std::string description;
    std::string russian;
    // This refusal arrives through get() on the future. The link and the file in its target both
    // stay.
    EXPECT_EQ(
        refusalCode([&] { removeSpeechModelCacheDirectory(models / modelFolderName).get(); }, &description, &russian),
        SpeechModelCacheError::unsafeCachePath);
    EXPECT_EQ(description, "Refusing to remove unsafe speech model cache path: " + (models / modelFolderName).string());
    EXPECT_EQ(russian,
              "Путь к кэшу модели идёт не только через папки — не удаляю: " + (models / modelFolderName).string());
    EXPECT_TRUE(fs::is_symlink(models / modelFolderName));
    EXPECT_EQ(readFile(models / "real" / "weights.bin"), "weights");

    // A folder reached through a linked parent: the link's target outside stays whole.
    fs::create_directories(outside / "cache" / modelFolderName);
    writeFile(outside / "cache" / modelFolderName / "weights.bin", "outside");
    // Here the link is a parent step pointing outside. The removal is refused and the outside copy
    // stays whole.
    fs::create_directory_symlink(outside / "cache", models / "linked");
    EXPECT_EQ(refusalCode([&] { removeSpeechModelCacheDirectory(models / "linked" / modelFolderName).get(); }),
              SpeechModelCacheError::unsafeCachePath);
    EXPECT_EQ(readFile(outside / "cache" / modelFolderName / "weights.bin"), "outside");
}

TEST_F(SpeechModelCacheRemoval, FolderOutsideIsRefusedBeforeTheDiskIsTouched) {
    for (const fs::path& directory :
         {outside, support, models / modelFolderName / "", models / ".." / ".." / "Outside", fs::path("/")}) {
        SCOPED_TRACE(directory.string());
        std::string description;
        std::string russian;
        // The refusal is thrown by the call itself, not through the future.
        EXPECT_EQ(refusalCode([&] { (void)removeSpeechModelCacheDirectory(directory); }, &description, &russian),
                  SpeechModelCacheError::unexpectedCachePath);
        EXPECT_EQ(description, "Refusing to remove unexpected speech model cache path: " + directory.string());
        EXPECT_EQ(russian, "Папка кэша модели лежит не там, где ей положено, — не удаляю: " + directory.string());
    }
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(models));
}

TEST_F(SpeechModelCacheRemoval, RealFolderIsRemovedWithoutFollowingItsLinks) {
    // With no cache folder present nothing is removed: the future yields false and nothing is
    // thrown.
    EXPECT_FALSE(removeSpeechModelCacheDirectory(models / modelFolderName).get());

    const fs::path cache = models / modelFolderName;
    writeFile(cache / "Encoder.mlmodelc" / "weights" / "weight.bin", "weights");
    writeFile(cache / ".hidden", "h");
    // Links inside the cache point to a folder and a file outside. The removal must delete the
    // links, not their targets.
    fs::create_directory_symlink(outside, cache / "Encoder.mlmodelc" / "outside-folder");
    fs::create_symlink(outside / "keep.txt", cache / "outside-file");
    EXPECT_TRUE(removeSpeechModelCacheDirectory(cache).get());
    // symlink_status is used so that a leftover dangling link would also count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::is_directory(models));
    EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
    // Only keep.txt is left in outside, so nothing there was deleted through the links.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// Between the check and the removal a step of the path is swapped for a link
// to a copy of the layout outside: the removal stays on what was checked.
TEST_F(SpeechModelCacheRemoval, AStepSwappedForALinkAfterTheCheckLeadsNowhereElse) {
    const fs::path weights = fs::path(modelFolderName) / "Encoder.mlmodelc" / "weights.bin";
    struct Case {
        std::string name;
        fs::path swapped;  // replaced by a link to the same place under `outside`
        bool removed;      // else the removal fails once the contents are gone
    };
    // After swapping the support or models folder, the removal still succeeds on the moved-aside
    // real folders. Swapping the cache folder itself makes it throw filesystem_error once the
    // contents are gone.
    const std::vector<Case> cases = {
        {"support folder", support, true},
        {"models folder", models, true},
        {"cache folder", models / modelFolderName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the layout, because the previous swap leaves ".moved" folders and
        // links behind.
        fs::remove_all(support);
        fs::remove_all(outside);
        writeFile(models / weights, "cached");
        // This is the swapped step's path rebuilt under outside. For the models case, support's
        // parent is the data home, the relative path is Vokaline/Models, and the mirror is
        // outside/Vokaline/Models.
        const fs::path mirror = outside / c.swapped.lexically_relative(support.parent_path());
        writeFile(outside / support.filename() / "Models" / weights, "outside");
        const fs::path movedAside = c.swapped.string() + ".moved";
        // Passed as the hook, it moves the real step aside and puts a folder link to the mirror in
        // its place. A removal that looked the path up again would land under outside.
        const auto swap = [&] {
            fs::rename(c.swapped, movedAside);
            fs::create_directory_symlink(mirror, c.swapped);
        };
        if (c.removed) {
            EXPECT_TRUE(detail::removeCheckedCacheFolder(models / modelFolderName, support, swap));
        } else {
            EXPECT_THROW(detail::removeCheckedCacheFolder(models / modelFolderName, support, swap),
                         fs::filesystem_error);
        }
        EXPECT_EQ(readFile(outside / support.filename() / "Models" / weights), "outside");
        // This is where the checked cache now sits. For the models case it is Models.moved/
        // followed by the folder name. For the cache case the relative path is ".", giving the
        // moved-aside cache itself.
        const fs::path checkedCache =
            fs::path(movedAside.string() + "/" + (models / modelFolderName).lexically_relative(c.swapped).string());
        EXPECT_FALSE(fs::exists(checkedCache / "Encoder.mlmodelc")) << checkedCache;
    }
}

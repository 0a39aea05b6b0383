/*
 * Checks compileModel, which turns a package or a compiled folder into a compiled folder under the
 * private temporary folder. A good package gives a new owner-only "compiled-" folder on each call
 * and leaves the package as it was. The result loads with the same metadata, input names and
 * outputs as the shipped compiled graph, even after its folder is deleted. Bad packages fail with
 * a typed error naming the cause and leave no entry behind. A private temporary folder that cannot
 * be made fails as compilationFailed.
 */
#include "ModelFixtures.h"
#include "Platform/Files/Folders.h"
#include "Support/TestEnvironment.h"

#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using coreml::MLModel;
using coreml::MLModelError;
using lorvane::testing::floatArray;
using lorvane::testing::modelErrorCode;
using lorvane::testing::modelFixture;
using lorvane::testing::TemporaryFolder;

namespace {

// Lists what sits directly in the private temporary folder, so a test can see whether a compile
// left anything. With the error_code overload, a folder that cannot be read gives an empty set
// instead of a throw.
std::set<fs::path> privateTemporaryEntries() {
    std::set<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(platform::folders::makePrivateTemporary(), error))
        entries.insert(entry.path());
    return entries;
}

// Every file below `folder` with its bytes, by relative path.
std::map<fs::path, std::string> folderContents(const fs::path& folder) {
    std::map<fs::path, std::string> contents;
    // Keys are relative to folder and only regular files count, so directories and their modes are
    // not compared.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), folder)] = lorvane::testing::readFile(entry.path());
    return contents;
}

// y of the scale graph (x * 2 + 1) for x = 0, 1, 2, ...
std::vector<double> scaleOutputs(const MLModel& model) {
    std::vector<float> ramp(640);
    // Element i holds i * 0.25, so element 4 is 1.0 and its y is 3.0.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 0.25f;
    coreml::MLDictionaryFeatureProvider input({{"x", coreml::MLFeatureValue(floatArray({1, 640, 1}, ramp))}});
    const auto array = model.prediction(input)->featureValue("y")->multiArrayValue();
    std::vector<double> values;
    // Gathers every element of y as a double, so whole outputs compare with one EXPECT_EQ.
    for (int64_t i = 0; i < array->count(); ++i) values.push_back(array->value(i));
    return values;
}

}  // namespace

TEST(MLModelCompile, PackageCompilesIntoAPrivateFolderThatLoadsLikeTheCompiledGraph) {
    const fs::path package = modelFixture("Tiny.mlpackage");
    const auto packageBefore = folderContents(package);
    const fs::path first = MLModel::compileModel(package);
    const fs::path second = MLModel::compileModel(package);
    // Each compile makes its own folder, so two compiles of one package never share a path.
    EXPECT_NE(first, second);
    for (const fs::path& compiled : {first, second}) {
        EXPECT_EQ(compiled.filename(), "Tiny.mlmodelc");
        EXPECT_EQ(compiled.parent_path().parent_path(), platform::folders::privateTemporary());
        // rfind from position 0 tests whether the parent folder's name starts with "compiled-".
        EXPECT_EQ(compiled.parent_path().filename().string().rfind("compiled-", 0), 0u) << compiled;
        struct stat info {};
        ASSERT_EQ(::stat(compiled.parent_path().c_str(), &info), 0);
        // Only the owner may read, write or enter the compile's folder.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Compiling reads the package and writes nothing into it.
    EXPECT_EQ(folderContents(package), packageBefore);

    const auto compiled = MLModel::load(first);
    const auto reference = MLModel::load(modelFixture("Tiny.mlmodelc"));
    EXPECT_EQ(compiled->modelDescription().metadata, reference->modelDescription().metadata);
    EXPECT_EQ(compiled->modelDescription().inputNames, reference->modelDescription().inputNames);
    const std::vector<double> expected = scaleOutputs(*reference);
    EXPECT_EQ(scaleOutputs(*compiled), expected);

    // The loaded model keeps nothing of its folder.
    fs::remove_all(first.parent_path());
    fs::remove_all(second.parent_path());
    EXPECT_EQ(scaleOutputs(*compiled), expected);
}

TEST(MLModelCompile, AFolderWithoutItsHeaderCompilesWhenItsGraphIsSound) {
    // The fixture lacks its header yet compiles, and its outputs match Scale's.
    const fs::path compiled = MLModel::compileModel(modelFixture("Headerless.mlmodelc"));
    EXPECT_EQ(compiled.filename(), "Headerless.mlmodelc");
    EXPECT_EQ(scaleOutputs(*MLModel::load(compiled)), scaleOutputs(*MLModel::load(modelFixture("Scale.mlmodelc"))));
    fs::remove_all(compiled.parent_path());
}

TEST(MLModelCompile, BadPackagesFailAsALoadWouldAndLeaveNothingBehind) {
    TemporaryFolder scratch;
    fs::create_directory(scratch / "Empty.mlpackage");
    const struct {
        fs::path package;
        MLModelError::Code code;
        std::string named;
    } cases[] = {
        {modelFixture("Garbage.mlpackage"), MLModelError::Code::graphInvalid, "\"Garbage.mlpackage\""},
        {modelFixture("Unsupported.mlpackage"), MLModelError::Code::missingOperators, "Hardmax"},
        {modelFixture("Missing.mlpackage"), MLModelError::Code::modelNotFound, "Missing.mlpackage"},
        {scratch / "Empty.mlpackage", MLModelError::Code::graphMissing, "Empty.mlpackage"},
        {modelFixture("half_table.f32"), MLModelError::Code::notAFolder, "half_table.f32"},
    };
    // The snapshot is taken before any compile, so an entry left by a failed one shows in the last
    // check.
    const auto before = privateTemporaryEntries();
    for (const auto& c : cases) {
        std::string message;
        // Each message must name the package, or for Unsupported the operator it cannot run.
        EXPECT_EQ(modelErrorCode([&] { MLModel::compileModel(c.package); }, &message), c.code) << c.package;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    EXPECT_EQ(privateTemporaryEntries(), before);
}

TEST(MLModelCompile, AnUnwritablePrivateTemporaryFolderIsACompileError) {
    // The private temporary folder's parent is a file, so nothing can be made.
    TemporaryFolder scratch;
    lorvane::testing::writeFile(scratch / "not-a-folder", "x");
    // The variable is set only while cache lives, so later tests see the usual folder.
    lorvane::testing::ScopedEnvironment cache("XDG_CACHE_HOME", (scratch / "not-a-folder").string());
    std::string message;
    EXPECT_EQ(modelErrorCode([] { MLModel::compileModel(modelFixture("Tiny.mlpackage")); }, &message),
              MLModelError::Code::compilationFailed);
    // Even this failure names the package being compiled.
    EXPECT_NE(message.find("Tiny.mlpackage"), std::string::npos) << message;
}

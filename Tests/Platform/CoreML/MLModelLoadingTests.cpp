/*
 * Checks how a compiled model bundle is opened. MLModel::load reads a folder's header, graph and
 * optional metadata.json into a model description of named features, shape constraints and
 * metadata, and keeps the configuration it was given. Fixture bundles come from modelFixture;
 * tests that need a variant copy one into a TemporaryFolder and rewrite a single file before
 * loading. Each broken variant must fail with a typed MLModelError whose code matches and whose
 * message contains a given fragment. MLModel::holdsProgram is checked separately, without loading,
 * against folders built file by file.
 */
#include "ModelFixtures.h"
#include "Support/TestEnvironment.h"

#include <fstream>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLComputeUnits;
using coreml::MLFeatureType;
using coreml::MLModel;
using coreml::MLModelError;
using coreml::MLMultiArrayDataType;
using coreml::MLMultiArrayShapeConstraint;

namespace fs = std::filesystem;

// Settings passed in the configuration come back unchanged from configuration(), and feature names
// keep a fixed order, as the whole-vector comparisons show.
TEST(MLModelLoading, DescribesFeaturesFromTheGraphAndKeepsTheConfiguration) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    auto model = MLModel::load(modelFixture("Joint.mlmodelc"), configuration);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);

    const auto& description = model->modelDescription();
    EXPECT_EQ(description.inputNames, (std::vector<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"token_id", "token_prob", "duration"}));
    const auto& input = description.inputDescriptionsByName.at("encoder_step");
    EXPECT_EQ(input.type, MLFeatureType::MultiArray);
    EXPECT_FALSE(input.isOptional);
    // For Joint.mlmodelc the input constraint is a fixed [1, 4, 1] of Float32, while token_id is
    // reported as Int32.
    EXPECT_EQ(input.multiArrayConstraint->shape, (std::vector<int64_t>{1, 4, 1}));
    EXPECT_EQ(input.multiArrayConstraint->dataType, MLMultiArrayDataType::Float32);
    EXPECT_EQ(description.outputDescriptionsByName.at("token_id").multiArrayConstraint->dataType,
              MLMultiArrayDataType::Int32);
}

// Renamed.mlmodelc's metadata gives its features the names audio_input, energy and echo, and turns
// the input's shape into a range.
TEST(MLModelLoading, MetadataRenamesFeaturesAndWidensShapes) {
    auto model = MLModel::load(modelFixture("Renamed.mlmodelc"));
    const auto& description = model->modelDescription();
    EXPECT_EQ(description.inputNames, (std::vector<std::string>{"audio_input"}));
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"energy", "echo"}));
    const auto& constraint = *description.inputDescriptionsByName.at("audio_input").multiArrayConstraint;
    // The accepted shapes show the range: the first dimension is held at 1 and the second spans 1
    // to 4160. So [1, 4161] is one past the top, and [2, 10] breaks the first dimension.
    EXPECT_EQ(constraint.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
    EXPECT_TRUE(constraint.accepts({1, 4160}));
    EXPECT_TRUE(constraint.accepts({1, 1}));
    EXPECT_FALSE(constraint.accepts({1, 4161}));
    EXPECT_FALSE(constraint.accepts({2, 10}));
    // Plain metadata entries from the bundle appear in description.metadata.
    EXPECT_EQ(description.metadata.at("author"), "Lorvane tests");
    // The graph's open dimension becomes an unbounded range.
    const auto& echo = *description.outputDescriptionsByName.at("echo").multiArrayConstraint;
    // Dimension 1 has the pair {1, -1}: a lower bound of 1 and -1 in place of an upper bound.
    EXPECT_EQ(echo.shapeConstraint.sizeRangeForDimension.at(1), (std::pair<int64_t, int64_t>{1, -1}));
}

// A range declared without a shape gives the ranges' minimums as the
// default shape, in place of the graph's own.
TEST(MLModelLoading, ARangeWithoutAShapeDefaultsToItsMinimums) {
    // The copied bundle lives only as long as scratch.
    TemporaryFolder scratch;
    const fs::path folder = scratch / "Ranged.mlmodelc";
    fs::copy(modelFixture("OpenState.mlmodelc"), folder, fs::copy_options::recursive);
    // The raw string replaces the copied metadata.json. frames gets three ranges and no shape, so
    // the loader must build the default shape from the ranges.
    writeFile(folder / "metadata.json", R"({"states": [{"name": "memory", "dataType": "Float32", "shape": [2, 3]}],
        "inputs": [{"name": "frames", "shapeRange": [[1, 1], [1, 64], [8, 8]]}]})");
    auto model = MLModel::load(folder);
    const auto& constraint = *model->modelDescription().inputDescriptionsByName.at("frames").multiArrayConstraint;
    // The minimums 1, 1 and 8 form the default shape. The middle range tops out at 64, so 65 is
    // refused.
    EXPECT_EQ(constraint.shape, (std::vector<int64_t>{1, 1, 8}));
    EXPECT_TRUE(constraint.accepts({1, 64, 8}));
    EXPECT_FALSE(constraint.accepts({1, 65, 8}));
}

namespace {

// Copies a good bundle and lets the test break one thing in it.
fs::path brokenCopy(const TemporaryFolder& folder, const std::string& name) {
    // Each broken case starts from Scale.mlmodelc copied recursively under its own name, so cases
    // never share files and the fixture itself stays untouched.
    fs::path target = folder / name;
    fs::copy(modelFixture("Scale.mlmodelc"), target, fs::copy_options::recursive);
    return target;
}

void overwrite(const fs::path& path, const std::string& bytes) {
    // trunc empties an existing file first and binary writes bytes as given, so the new content
    // replaces the old exactly; a missing file is created.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as raw bytes through stream-buffer iterators, including any zero bytes.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// Each case builds one faulty folder through make when it is run. The load must then fail with the
// expected code and a message containing mention, which is usually the file or name at fault.
TEST(MLModelLoading, BadFoldersFailWithTypedErrorsNamingTheCause) {
    TemporaryFolder folder;
    // The good graph's bytes are kept so the truncated case can write out the first half of them.
    const std::string goodGraph = fileBytes(modelFixture("Scale.mlmodelc/model.onnx"));
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        MLModelError::Code code;
        std::string mention;
    };
    std::vector<Case> cases = {
        {"missing folder", [&] { return folder / "Absent.mlmodelc"; }, MLModelError::Code::modelNotFound,
         "Absent.mlmodelc"},
        {"plain file",
         [&] {
             // A one-byte regular file with a bundle's name must be refused as notAFolder, not
             // modelNotFound.
             overwrite(folder / "File.mlmodelc", "x");
             return folder / "File.mlmodelc";
         },
         MLModelError::Code::notAFolder, "File.mlmodelc"},
        {"no coremldata.bin",
         [&] {
             auto p = brokenCopy(folder, "NoHeader.mlmodelc");
             fs::remove(p / "coremldata.bin");
             return p;
         },
         MLModelError::Code::compiledDataMissing, "coremldata.bin"},
        {"wrong magic",
         [&] {
             auto p = brokenCopy(folder, "Magic.mlmodelc");
             // The header's four leading bytes are replaced while a version byte still follows
             // them.
             overwrite(p / "coremldata.bin", "XXXX\x01\0\0\0");
             return p;
         },
         MLModelError::Code::compiledDataInvalid, "coremldata.bin"},
        {"future version",
         [&] {
             auto p = brokenCopy(folder, "Version.mlmodelc");
             // Building the std::string with length 8 keeps the three zero bytes; built from the
             // bare literal, the string would end at the version byte. Version 2 must be refused,
             // and the message must name it.
             overwrite(p / "coremldata.bin", std::string("LVMC\x02\0\0\0", 8));
             return p;
         },
         MLModelError::Code::compiledDataInvalid, "version 2"},
        {"no graph",
         [&] {
             auto p = brokenCopy(folder, "NoGraph.mlmodelc");
             fs::remove(p / "model.onnx");
             return p;
         },
         MLModelError::Code::graphMissing, "model.onnx"},
        {"truncated graph",
         [&] {
             auto p = brokenCopy(folder, "Truncated.mlmodelc");
             // Half of a valid graph: here the expected message names the bundle folder rather
             // than model.onnx.
             overwrite(p / "model.onnx", goodGraph.substr(0, goodGraph.size() / 2));
             return p;
         },
         MLModelError::Code::graphInvalid, "Truncated.mlmodelc"},
        {"garbage graph",
         [&] {
             auto p = brokenCopy(folder, "Garbage.mlmodelc");
             // 300 bytes of 0xff form no readable graph.
             overwrite(p / "model.onnx", std::string(300, '\xff'));
             return p;
         },
         MLModelError::Code::graphInvalid, "model.onnx"},
        {"unsupported operator",
         [&] {
             auto p = brokenCopy(folder, "Op.mlmodelc");
             // overwrite_existing is needed because the copied bundle already holds a model.onnx,
             // and copy_file fails on an existing target by default.
             fs::copy_file(modelFixture("unsupported_operator.onnx"), p / "model.onnx",
                           fs::copy_options::overwrite_existing);
             return p;
         },
         MLModelError::Code::missingOperators, "Hardmax (node 'picky')"},
        {"cycle",
         [&] {
             auto p = brokenCopy(folder, "Cycle.mlmodelc");
             fs::copy_file(modelFixture("cycle.onnx"), p / "model.onnx", fs::copy_options::overwrite_existing);
             return p;
         },
         MLModelError::Code::graphInvalid, "cycle"},
        {"missing initializer",
         [&] {
             auto p = brokenCopy(folder, "Init.mlmodelc");
             fs::copy_file(modelFixture("missing_initializer.onnx"), p / "model.onnx",
                           fs::copy_options::overwrite_existing);
             return p;
         },
         MLModelError::Code::graphInvalid, "'weights'"},
        {"malformed metadata",
         [&] {
             auto p = brokenCopy(folder, "Meta.mlmodelc");
             // The JSON is cut off with its outer object never closed, and it has a number where a
             // name string belongs.
             overwrite(p / "metadata.json", "{\"inputs\": [{\"name\": 3}");
             return p;
         },
         MLModelError::Code::metadataInvalid, "metadata.json"},
        {"compiled for another platform",
         [&] {
             // A bundle holding model.mil instead of model.onnx, plus a 64-byte header of 0x01
             // bytes, must be reported as compiled for another platform rather than as a missing
             // graph.
             auto p = brokenCopy(folder, "Foreign.mlmodelc");
             fs::remove(p / "model.onnx");
             overwrite(p / "model.mil", "program");
             overwrite(p / "coremldata.bin", std::string(64, '\x01'));
             return p;
         },
         MLModelError::Code::compiledForAnotherPlatform, "compiled for another platform"},
        {"metadata for an unknown value",
         [&] {
             auto p = brokenCopy(folder, "Unknown.mlmodelc");
             // graphName refers to a value the graph does not have, and the error must quote that
             // name.
             overwrite(p / "metadata.json", R"({"inputs": [{"name": "a", "graphName": "nope"}]})");
             return p;
         },
         MLModelError::Code::metadataInvalid, "nope"},
    };
    // Keys of the wrong JSON kind are refused by name, never read as another kind.
    const std::pair<std::string, std::string> wrongKinds[] = {
        {R"({"inputs": {"x": {"name": "x"}}})", "\"inputs\" must be a list, not object"},
        {R"({"outputs": "y"})", "\"outputs\" must be a list, not string"},
        {R"({"inputs": ["x"]})", "an entry of \"inputs\" must be an object, not string"},
        {R"({"inputs": [{"name": "x", "shape": {"0": 1}}]})", "\"shape\" must be a list, not object"},
        {R"({"inputs": [{"name": "x", "shape": [1, true, 1]}]})", "\"shape\" must hold whole numbers, not boolean"},
        {R"({"inputs": [{"name": "x", "shapeRange": {"a": [1, 1]}}]})", "\"shapeRange\" must be a list, not object"},
        {R"({"inputs": [{"name": "x", "shapeRange": [[1, 1], "1...640", [1, 1]]}]})",
         "\"shapeRange\" must be a list, not string"},
        {R"({"inputs": [{"name": "x", "enumeratedShapes": "[1, 640, 1]"}]})",
         "\"enumeratedShapes\" must be a list, not string"},
        {R"({"outputs": [{"name": "y", "shape": [1, 640, 1], "strides": {"0": 640}}]})",
         "\"strides\" must be a list, not object"},
        {R"({"metadata": ["Lorvane tests"]})", "\"metadata\" must be an object, not array"},
        {R"({"creatorDefined": "x"})", "\"creatorDefined\" must be an object, not string"},
    };
    // number gives each wrong-kind case its own folder, from Kind0 upward.
    int number = 0;
    for (const auto& [metadata, mention] : wrongKinds)
        cases.push_back({metadata,
                         [&, metadata = metadata, n = number++] {
                             auto p = brokenCopy(folder, "Kind" + std::to_string(n) + ".mlmodelc");
                             overwrite(p / "metadata.json", metadata);
                             return p;
                         },
                         MLModelError::Code::metadataInvalid, mention});
    // On failure, both checks print the case name and the actual message.
    for (const auto& c : cases) {
        std::string message;
        const fs::path path = c.make();
        // modelErrorCode runs the load and returns the error's code, writing the error text into
        // message.
        EXPECT_EQ(modelErrorCode([&] { MLModel::load(path); }, &message), c.code) << c.name << ": " << message;
        EXPECT_NE(message.find(c.mention), std::string::npos) << c.name << ": " << message;
    }
}

// holdsProgram inspects a folder without loading it. The cases expect true when model.onnx or
// model.mil is present, or when metadata.json lists functions and each listed graph exists. They
// expect false for header and metadata alone, metadata that is not JSON, a missing function graph,
// or a graph path leading out of the folder.
TEST(MLModelLoading, AFolderHoldsItsProgramOnlyWithTheFilesALoadReadsItFrom) {
    const std::string functions =
        R"({"functions": {"a": {"graph": "functions/a.onnx"}, "b": {"graph": "functions/b.onnx"}},
            "defaultFunction": "a"})";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool holds;
    } cases[] = {
        {"empty", {}, false},
        {"header and metadata only", {{"coremldata.bin", "LVMC"}, {"metadata.json", "{}"}}, false},
        {"graph", {{"model.onnx", "graph"}}, true},
        {"another platform's program", {{"model.mil", "program"}}, true},
        {"every function's graph",
         {{"metadata.json", functions}, {"functions/a.onnx", "a"}, {"functions/b.onnx", "b"}},
         true},
        {"a function's graph missing", {{"metadata.json", functions}, {"functions/a.onnx", "a"}}, false},
        {"metadata that is no JSON", {{"metadata.json", "{functions"}}, false},
        {"a function graph outside the folder",
         {{"metadata.json", R"({"functions": {"a": {"graph": "../a.onnx"}}, "defaultFunction": "a"})"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // Every case gets a fresh folder, and the bundle directory is created even when no files
        // are written, so "empty" really tests an empty folder.
        fs::create_directories(folder / "Model.mlmodelc");
        for (const auto& [path, contents] : c.files) writeFile(folder / "Model.mlmodelc" / path, contents);
        EXPECT_EQ(MLModel::holdsProgram(folder / "Model.mlmodelc"), c.holds);
    }
    // A path that does not exist gives false, not an exception.
    EXPECT_FALSE(MLModel::holdsProgram("/nonexistent/Model.mlmodelc"));
}

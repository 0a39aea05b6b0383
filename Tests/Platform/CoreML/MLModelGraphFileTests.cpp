/*
 * Checks loadGraphFile, which runs a single ONNX graph file on its own, with caller-chosen feature
 * names standing in for some graph names. The first test copies the Joint graph into a scratch
 * folder and loads it with a name mapping and a configuration. It then compares the outputs pair
 * by pair with the Joint folder model fed under the graph's names, and checks the description, the
 * async form and that no file appears beside the graph. The second test runs a table of bad files
 * and bad mappings, each expecting an error code, the refused file's path and some words in the
 * message.
 */
#include "ModelFixtures.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Support/TestEnvironment.h"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace lorvane::testing;
using coreml::MLComputeUnits;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLGraphFeatureNames;
using coreml::MLModel;
using coreml::MLModelError;

namespace fs = std::filesystem;

namespace {

// The graph file inside the Joint fixture folder, whose inputs are encoder_step and decoder_step.
const fs::path jointGraph() { return modelFixture("Joint.mlmodelc") / "model.onnx"; }

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// A bare graph file runs like the folder holding it, under the names given,
// with the rest keeping their graph names; the file's folder gains nothing.
TEST(MLModelGraphFile, RunsUnderMappedNamesLikeItsFolder) {
    TemporaryFolder scratch;
    const fs::path file = scratch / "joint.onnx";
    fs::copy_file(jointGraph(), file);
    // Loading and predicting must add nothing to the graph file's folder.
    const auto before = filesIn(scratch.path());

    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    configuration.threadCount = 2;
    MLGraphFeatureNames names;
    // Each pair is {feature name, graph name}: "frame" stands for the graph's encoder_step, while
    // the unmapped decoder_step keeps its name.
    names.inputs = {{"frame", "encoder_step"}};
    // Outputs map the same way: token is token_id, probability is token_prob, and duration keeps
    // its own name.
    names.outputs = {{"token", "token_id"}, {"probability", "token_prob"}};
    auto model = MLModel::loadGraphFile(file, names, configuration);
    // folder() reports the graph file itself.
    EXPECT_EQ(model->folder(), file);
    EXPECT_EQ(model->configuration(), configuration);
    const auto& description = model->modelDescription();
    // The description shows only feature names, never the graph names they replace.
    EXPECT_EQ(description.inputNames, (std::vector<std::string>{"frame", "decoder_step"}));
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"token", "probability", "duration"}));
    // Constraints are looked up under the feature name; the graph input is 1 x 4 x 1.
    EXPECT_EQ(description.inputDescriptionsByName.at("frame").multiArrayConstraint->shape,
              (std::vector<int64_t>{1, 4, 1}));

    auto encoder = floatArray({1, 4, 1}, {0.5f, -1.0f, 2.0f, 0.25f});
    auto decoder = floatArray({1, 4, 1}, {0.1f, 0.2f, -0.3f, 0.4f});
    // The same two arrays go to both models, once under the mapped names and once under the
    // graph's own names, so the outputs must match exactly.
    auto mapped = model->prediction(
        MLDictionaryFeatureProvider({{"frame", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}}));
    auto folderModel = MLModel::load(modelFixture("Joint.mlmodelc"));
    auto reference = folderModel->prediction(MLDictionaryFeatureProvider(
        {{"encoder_step", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}}));
    const std::pair<const char*, const char*> pairs[] = {
        {"token", "token_id"}, {"probability", "token_prob"}, {"duration", "duration"}};
    for (const auto& [ours, theirs] : pairs)
        EXPECT_EQ(valuesOf(*mapped->featureValue(ours)->multiArrayValue()),
                  valuesOf(*reference->featureValue(theirs)->multiArrayValue()))
            << ours;
    EXPECT_EQ(filesIn(scratch.path()), before);

    // The async load gives the same description.
    auto loaded = MLModel::loadGraphFileAsync(file, names, configuration).get();
    EXPECT_EQ(loaded->modelDescription().outputNames, description.outputNames);
}

TEST(MLModelGraphFile, BadFilesAndNamesFailWithTypedErrorsNamingTheFile) {
    TemporaryFolder scratch;
    const fs::path garbage = scratch / "garbage.onnx";
    // 300 bytes of 0xff, which is not a graph.
    std::ofstream(garbage) << std::string(300, '\xff');
    const fs::path pipe = scratch / "pipe.onnx";
    // A named pipe exists but is not a regular file; its case expects graphInvalid and a message
    // naming it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string name;
        fs::path file;
        MLGraphFeatureNames names;
        bool namesAFunction;  // the configuration asks for function "prefill"
        MLModelError::Code code;
        std::vector<std::string> mentions;
    };
    // names is {inputs, outputs}, each made of {feature name, graph name} pairs. "unknown output"
    // maps token to encoder_step, which is a graph input and not an output. "a name taken" gives
    // encoder_step the name decoder_step, which the unmapped decoder_step input already uses.
    const std::vector<Case> cases = {
        {"no file", scratch / "absent.onnx", {}, false, MLModelError::Code::modelNotFound, {"absent.onnx"}},
        {"a folder", scratch.path(), {}, false, MLModelError::Code::graphInvalid, {"not a regular file"}},
        {"a named pipe", pipe, {}, false, MLModelError::Code::graphInvalid, {"pipe.onnx"}},
        {"garbage", garbage, {}, false, MLModelError::Code::graphInvalid, {"garbage.onnx", garbage.string()}},
        {"unknown input",
         jointGraph(),
         {{{"frame", "nope"}}, {}},
         false,
         MLModelError::Code::metadataInvalid,
         {"\"nope\"", jointGraph().string()}},
        {"unknown output",
         jointGraph(),
         {{}, {{"token", "encoder_step"}}},
         false,
         MLModelError::Code::metadataInvalid,
         {"\"encoder_step\""}},
        {"one value named twice",
         jointGraph(),
         {{{"a", "encoder_step"}, {"b", "encoder_step"}}, {}},
         false,
         MLModelError::Code::metadataInvalid,
         {"\"encoder_step\""}},
        {"a name taken by another value",
         jointGraph(),
         {{{"decoder_step", "encoder_step"}}, {}},
         false,
         MLModelError::Code::metadataInvalid,
         {"two features are named \"decoder_step\""}},
        {"a function", jointGraph(), {}, true, MLModelError::Code::functionNotFound, {"\"prefill\""}},
        {"unsupported operator",
         modelFixture("unsupported_operator.onnx"),
         {},
         false,
         MLModelError::Code::missingOperators,
         {"Hardmax", "unsupported_operator.onnx"}},
    };
    for (const auto& c : cases) {
        std::string message;
        fs::path model;
        coreml::MLModelConfiguration configuration;
        // Only the function case asks for a function, and the Joint graph has none named
        // "prefill".
        if (c.namesAFunction) configuration.functionName = "prefill";
        // modelErrorCode also reports the message and the model path that the error carries.
        EXPECT_EQ(modelErrorCode([&] { MLModel::loadGraphFile(c.file, c.names, configuration); }, &message, &model),
                  c.code)
            << c.name << ": " << message;
        // Even the folder case reports the path it was given.
        EXPECT_EQ(model, c.file) << c.name << ": the error names the file it refuses";
        for (const auto& mention : c.mentions)
            EXPECT_NE(message.find(mention), std::string::npos) << c.name << ": " << message;
    }
}

// Weights kept in a data file beside the graph file.
#include "ModelFixtures.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/Graph.h"
#include "Support/TestEnvironment.h"

#include <sys/stat.h>

using namespace lorvane::testing;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLModelError;

namespace fs = std::filesystem;

namespace {

fs::path externalFixture(const std::string& name) { return modelFixture("ExternalData") / name; }

// The input [2, 8] cycles through -1.5, -0.5, 0.5, 1.5 and 2.5. Loading from a file path gives the
// graph a folder to look for its data file in.
std::vector<double> outputOf(const fs::path& graph) {
    std::vector<float> x(16);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 5) - 1.5f;
    auto model = MLModel::loadGraphFile(graph);
    auto result = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floatArray({2, 8}, x))}}));
    return valuesOf(*result->featureValue("y")->multiArrayValue());
}

}  // namespace

TEST(ExternalData, AGraphWithItsWeightsInADataFileComputesAsTheInlineOne) {
    const auto inline_ = outputOf(externalFixture("inline.onnx"));
    // The external and inline graphs must agree exactly, element for element.
    EXPECT_EQ(outputOf(externalFixture("external.onnx")), inline_);
    // A nonzero output ensures that agreement would not also hold if the weights were read as
    // zeros.
    EXPECT_NE(inline_, std::vector<double>(inline_.size(), 0.0));

    // A package's compiled folder takes the data file with the graph.
    const fs::path compiled = MLModel::compileModel(modelFixture("ExternalWeights.mlpackage"));
    // The data file must be copied into the compiled folder next to model.onnx for the next load
    // to find it.
    EXPECT_TRUE(fs::is_regular_file(compiled / "model.onnx.data"));
    EXPECT_EQ(outputOf(compiled / "model.onnx"), inline_);
    // This removes the folder holding the compiled output so the test leaves nothing behind.
    fs::remove_all(compiled.parent_path());

    // The same graph read from memory has no folder to find its data in.
    try {
        // When loading from bytes, the external-data reference must raise a GraphError of kind
        // externalData instead of loading.
        onnxgraph::Graph::loadBytes(platform::readFileContents(externalFixture("external.onnx")));
        ADD_FAILURE() << "loaded without its data";
    } catch (const onnxgraph::GraphError& error) {
        EXPECT_EQ(error.kind(), onnxgraph::GraphError::Kind::externalData) << error.what();
    }
}

// Each refusal names the tensor and the data file, and nothing is allocated
// for a range the file does not hold.
TEST(ExternalData, DataEntriesThatLieOrLeadOutsideTheFolderAreRefused) {
    // Each call gives the graph copy its own folder under `scratch`. The callback decides what, if
    // anything, sits at the data file's path: nothing, a named pipe or a directory.
    TemporaryFolder scratch;
    auto beside = [&](const std::string& folder, const std::function<void(const fs::path&)>& data) {
        fs::create_directory(scratch / folder);
        fs::copy_file(externalFixture("external.onnx"), scratch / folder / "external.onnx");
        data(scratch / folder / "external.onnx.data");
        return scratch / folder / "external.onnx";
    };
    const fs::path noData = beside("none", [](const fs::path&) {});
    // An ASSERT inside this lambda returns from the lambda only, so a failed mkfifo is reported
    // but the case is still run.
    const fs::path pipe = beside("pipe", [](const fs::path& data) { ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0); });
    const fs::path folder = beside("folder", [](const fs::path& data) { fs::create_directory(data); });
    // Each graph is paired with text fragments that must all appear in its error message.
    const std::vector<std::pair<fs::path, std::vector<std::string>>> cases = {
        {externalFixture("offset_past_end.onnx"), {"'w1'", "past the file's end", "external.onnx.data"}},
        {externalFixture("length_past_end.onnx"), {"past the file's end", "short.onnx.data"}},
        {externalFixture("lying_length.onnx"), {"'w1'", "1099511627776 bytes"}},
        {externalFixture("parent_location.onnx"), {"'w1'", "\"../external.onnx.data\"", "plain relative path"}},
        {externalFixture("absolute_location.onnx"), {"'w1'", "\"/external.onnx.data\"", "plain relative path"}},
        {noData, {"external.onnx.data", "cannot be read"}},
        {pipe, {"external.onnx.data", "cannot be read"}},
        {folder, {"external.onnx.data", "cannot be read"}},
    };
    for (const auto& [graph, mentions] : cases) {
        std::string message;
        // Every case must fail with externalDataInvalid, and each listed fragment must be found in
        // the message.
        EXPECT_EQ(modelErrorCode([&] { MLModel::loadGraphFile(graph); }, &message),
                  MLModelError::Code::externalDataInvalid)
            << graph;
        for (const auto& mention : mentions) EXPECT_NE(message.find(mention), std::string::npos) << message;
    }
}

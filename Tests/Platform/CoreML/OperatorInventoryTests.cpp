// The operators a graph names, found without planning it, and the one
// refusal naming all those the interpreter lacks.
#include "ModelFixtures.h"
#include "Platform/ONNX/Graph.h"
#include "Platform/ONNX/OperatorInventory.h"
#include "Support/TestEnvironment.h"

#include <fstream>
#include <sys/stat.h>

using namespace lorvane::testing;
using coreml::MLModel;
using coreml::MLModelError;
using onnxgraph::OperatorName;

namespace fs = std::filesystem;

// The inventory comes from the file alone, without planning the graph. The test expects `used` in
// exactly this order: operators of the empty domain first, then com.example. `missing` keeps the
// same order.
TEST(OperatorInventory, ListsTheOperatorsOfEveryNodeAndThoseTheInterpreterLacks) {
    const auto inventory = onnxgraph::readOperatorInventory(modelFixture("missing_operators.onnx"));
    EXPECT_EQ(inventory.used,
              (std::vector<OperatorName>{
                  {"", "Hardmax"}, {"", "Identity"}, {"", "If"}, {"", "Mul"}, {"com.example", "Fancy"}}));
    EXPECT_EQ(inventory.missing, (std::vector<OperatorName>{{"", "Hardmax"}, {"com.example", "Fancy"}}));
    // `qualified()` joins a non-empty domain and the name with a dot, so the error text can name
    // custom-domain operators unambiguously.
    EXPECT_EQ(inventory.missing[1].qualified(), "com.example.Fancy");

    // A loaded graph lists the file's operators, not the merged nodes it runs.
    const fs::path joint = modelFixture("Joint.mlmodelc") / "model.onnx";
    const auto graph = onnxgraph::Graph::loadFile(joint);
    const auto fromFile = onnxgraph::readOperatorInventory(joint);
    // Loading merges nodes, yet `operators()` must still report the file's own operators. MatMul,
    // which fusion absorbs, must therefore still be listed.
    EXPECT_EQ(graph->operators(), fromFile.used);
    EXPECT_TRUE(fromFile.missing.empty());
    EXPECT_NE(std::find(fromFile.used.begin(), fromFile.used.end(), OperatorName{"", "MatMul"}), fromFile.used.end());
}

TEST(OperatorInventory, UnreadableFilesAreInvalidModels) {
    TemporaryFolder scratch;
    // Sixty-four bytes of 0xff do not parse as a model.
    std::ofstream(scratch / "garbage.onnx") << std::string(64, '\xff');
    // A named pipe stands in for a path that exists but is no regular file. The loop expects it to
    // fail with the same `invalidModel` kind as garbage and an absent file.
    ASSERT_EQ(::mkfifo((scratch / "pipe.onnx").c_str(), 0600), 0);
    for (const char* name : {"garbage.onnx", "pipe.onnx", "absent.onnx"}) {
        try {
            onnxgraph::readOperatorInventory(scratch / name);
            ADD_FAILURE() << name << " was read";
        } catch (const onnxgraph::GraphError& error) {
            EXPECT_EQ(error.kind(), onnxgraph::GraphError::Kind::invalidModel) << name;
        }
    }
}

// One error for all of them, before anything runs, carrying the list and
// the file for the caller's own wording.
TEST(OperatorInventory, LoadingRefusesOnceWithEveryMissingOperatorAndTheFile) {
    const fs::path file = modelFixture("missing_operators.onnx");
    const fs::path package = modelFixture("Unsupported.mlpackage");
    // Each case holds a call that must throw, the graph file the error must name, and the
    // qualified missing names in the expected order. For the package, the named file is the
    // `model.onnx` inside it, and only Hardmax is missing.
    const std::vector<std::tuple<std::function<void()>, fs::path, std::vector<std::string>>> cases = {
        {[&] { MLModel::loadGraphFile(file); }, file, {"Hardmax", "com.example.Fancy"}},
        {[&] { MLModel::compileModel(package); }, package / "model.onnx", {"Hardmax"}},
    };
    for (const auto& [load, graphFile, missing] : cases) {
        try {
            load();
            ADD_FAILURE() << graphFile << " loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::missingOperators) << error.what();
            EXPECT_EQ(error.missingOperators(), missing);
            EXPECT_EQ(error.graphFile(), graphFile);
            const std::string message = error.what();
            // The folder and the file name are searched for separately, so any joining of the two
            // in the message passes.
            for (const fs::path& part : {graphFile.parent_path(), graphFile.filename()})
                EXPECT_NE(message.find(part.string()), std::string::npos) << message;
            for (const auto& name : missing) EXPECT_NE(message.find(name), std::string::npos) << message;
        }
    }
    std::string message;
    modelErrorCode([&] { MLModel::loadGraphFile(file); }, &message);
    // `modelErrorCode` captures the message. Each missing operator must be followed by the name of
    // the node that uses it, in the same order as `missingOperators()`.
    EXPECT_NE(message.find("Hardmax (node 'picky'), com.example.Fancy (node 'fancy')"), std::string::npos) << message;
}

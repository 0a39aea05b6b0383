// Runs the operator reference cases Debian's libonnx-testdata ships (the
// single-operator cases and the small converted models, which also use older
// operator-set versions): each case folder holds model.onnx and
// test_data_set_*/input_*.pb, output_*.pb.
// A case whose graph needs an operator or a value type the interpreter does
// not have is skipped and listed; every other case must match its expected
// outputs within the tolerances the reference runner uses. Einsum cases the
// data lacks are made by the fixture script in the same layout.
#include "Platform/ONNX/Graph.h"
#include "TestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using onnxgraph::ElementType;
using onnxgraph::Graph;
using onnxgraph::GraphError;
using onnxgraph::Tensor;

namespace {

std::string bytesOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<fs::path> numbered(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> files;
    for (size_t i = 0;; ++i) {
        fs::path file = folder / (prefix + std::to_string(i) + ".pb");
        if (!fs::exists(file)) break;
        files.push_back(file);
    }
    return files;
}

bool isFloating(ElementType type) {
    return type == ElementType::Float32 || type == ElementType::Double || type == ElementType::Float16 ||
           type == ElementType::BFloat16;
}

// Empty when equal, else what differs.
std::string compare(const Tensor& expected, const Tensor& actual) {
    if (expected.type() != actual.type())
        return "type " + onnxgraph::elementTypeName(actual.type()) + ", expected " +
               onnxgraph::elementTypeName(expected.type());
    if (expected.shape() != actual.shape())
        return "shape " + onnxgraph::describeShape(actual.shape()) + ", expected " +
               onnxgraph::describeShape(expected.shape());
    for (int64_t i = 0; i < expected.count(); ++i) {
        if (isFloating(expected.type())) {
            const double e = expected.numberAt(i), a = actual.numberAt(i);
            if (std::isnan(e) && std::isnan(a)) continue;
            if (std::isinf(e) && e == a) continue;
            // bfloat16 keeps 8 significant bits: allow one unit in the last place
            // (the reference truncates where this interpreter rounds).
            const double relative = expected.type() == ElementType::BFloat16 ? 1.0 / 128 : 1e-3;
            if (!(std::abs(a - e) <= 1e-7 + relative * std::abs(e)))
                return "element " + std::to_string(i) + " is " + std::to_string(a) + ", expected " + std::to_string(e);
        } else if (expected.integerAt(i) != actual.integerAt(i)) {
            return "element " + std::to_string(i) + " is " + std::to_string(actual.integerAt(i)) + ", expected " +
                   std::to_string(expected.integerAt(i));
        }
    }
    return {};
}

// The reference data stores bfloat16 tensors with the uint16 type code.
Tensor asType(const Tensor& tensor, ElementType wanted) {
    if (tensor.type() == ElementType::UInt16 && wanted == ElementType::BFloat16) {
        Tensor copy(ElementType::BFloat16, tensor.shape());
        std::memcpy(copy.raw(), tensor.raw(), tensor.byteSize());
        return copy;
    }
    return tensor;
}

// Whether some fed input has a shape its graph's declaration rules out.
bool contradictsDeclaredShapes(const Graph& graph, Graph::Context& context) {
    for (size_t i = 0; i < graph.inputs().size(); ++i) {
        const auto& declared = graph.inputs()[i];
        const auto& given = context.input(i).shape();
        if (!declared.shapeKnown) continue;
        if (declared.shape.size() != given.size()) return true;
        for (size_t d = 0; d < given.size(); ++d)
            if (declared.shape[d] >= 0 && declared.shape[d] != given[d]) return true;
    }
    return false;
}

bool unsupported(const GraphError& error) {
    return error.kind() == GraphError::Kind::unsupportedOperator || error.kind() == GraphError::Kind::unsupportedType;
}

// What running one case folder gave.
struct CaseResult {
    std::string skipped;                // why, when the case cannot run here
    std::vector<std::string> failures;  // per data set, what differs
};

CaseResult runCase(const fs::path& folder, size_t threadCount = 1) {
    CaseResult result;
    std::shared_ptr<const Graph> graph;
    try {
        graph = Graph::loadFile(folder / "model.onnx");
    } catch (const GraphError& error) {
        if (unsupported(error))
            result.skipped = error.what();
        else
            result.failures.push_back(error.what());
        return result;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) continue;
        auto inputs = numbered(entry.path(), "input_");
        auto outputs = numbered(entry.path(), "output_");
        auto context = graph->makeContext();
        std::string failure;
        try {
            if (inputs.size() != graph->inputs().size())
                throw std::runtime_error("the case has " + std::to_string(inputs.size()) + " inputs");
            for (size_t i = 0; i < inputs.size(); ++i)
                context->input(i) = asType(Graph::parseTensor(bytesOf(inputs[i])), graph->inputs()[i].type);
            try {
                graph->run(*context, threadCount);
            } catch (const GraphError& error) {
                // A mode the interpreter refuses (training-mode dropout) shows only when it runs.
                // A few cases feed data that contradicts their own graph's
                // declared input shapes; the interpreter refuses those.
                if (unsupported(error) ||
                    (error.kind() == GraphError::Kind::invalidInput && contradictsDeclaredShapes(*graph, *context))) {
                    result.skipped = error.what();
                    return result;
                }
                throw;
            }
            for (size_t i = 0; i < outputs.size() && failure.empty(); ++i) {
                std::string difference = compare(
                    asType(Graph::parseTensor(bytesOf(outputs[i])), context->output(i).type()), context->output(i));
                if (!difference.empty()) failure = "output " + std::to_string(i) + ": " + difference;
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) result.failures.push_back(entry.path().filename().string() + ": " + failure);
    }
    return result;
}

std::vector<fs::path> subfolders(const fs::path& root) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Every case of a fixture folder runs, and matches, on one thread and split over four.
void expectFixtureCasesMatch(const std::string& collection) {
    const fs::path root = fs::path(LORVANE_CORE_ML_FIXTURES) / collection;
    ASSERT_TRUE(fs::is_directory(root));
    for (const auto& folder : subfolders(root))
        for (size_t threads : {1u, 4u}) {
            CaseResult result = runCase(folder, threads);
            EXPECT_EQ(result.skipped, "") << folder.filename();
            for (const auto& failure : result.failures)
                ADD_FAILURE() << folder.filename() << " on " << threads << " threads: " << failure;
        }
}

}  // namespace

TEST(OnnxNodeCases, EveryCaseOfSupportedOperatorsMatchesItsReference) {
    const fs::path root = LORVANE_ONNX_TEST_DATA;
    ASSERT_TRUE(fs::is_directory(root / "node")) << root << " is missing: install libonnx-testdata";
    std::vector<fs::path> cases;
    for (const char* collection : {"node", "pytorch-converted", "pytorch-operator", "simple"})
        for (const auto& folder : subfolders(root / collection)) cases.push_back(folder);
    std::sort(cases.begin(), cases.end());
    std::vector<std::string> ran, skipped;
    for (const auto& folder : cases) {
        const std::string name = folder.parent_path().filename().string() + "/" + folder.filename().string();
        CaseResult result = runCase(folder);
        for (const auto& failure : result.failures) ADD_FAILURE() << name << "/" << failure;
        if (result.skipped.empty())
            ran.push_back(name);
        else
            skipped.push_back(name + " (" + result.skipped + ")");
    }
    for (const auto& line : ran) std::cout << "  ran " << line << "\n";
    for (const auto& line : skipped) std::cout << "  skipped " << line << "\n";
    std::cout << "ran " << ran.size() << " cases, skipped " << skipped.size() << " as unsupported\n";
    EXPECT_GT(ran.size(), 400u);
}

// The forms attention layers use (any letters, transposed and scattered
// outputs, broadcast batches and ellipses, implicit outputs), against numpy,
// on one thread and split over four.
TEST(OnnxNodeCases, EinsumFormsMatchNumpy) { expectFixtureCasesMatch("Einsum"); }

// MaxPool as the reference data does not have it (the segmentation front
// end's stage, rounding up, dilated and padded windows, the positions of the
// maxima in both orders, ties, 8-bit values), against numpy.
TEST(OnnxNodeCases, MaxPoolFormsMatchNumpy) { expectFixtureCasesMatch("Pooling"); }

// Attributes that make no window, or a window larger than its padded input,
// fail when the graph loads or runs, naming the node.
TEST(OnnxNodeCases, MaxPoolRefusesWindowsThatCannotBeNamingTheNode) {
    const fs::path root = fs::path(LORVANE_CORE_ML_FIXTURES) / "PoolingRefused";
    ASSERT_TRUE(fs::is_directory(root));
    for (const auto& folder : subfolders(root)) {
        std::string message;
        try {
            auto graph = Graph::loadFile(folder / "model.onnx");
            auto context = graph->makeContext();
            context->input(0) = Graph::parseTensor(bytesOf(folder / "test_data_set_0" / "input_0.pb"));
            graph->run(*context);
            ADD_FAILURE() << folder.filename() << " ran";
        } catch (const GraphError& error) {
            EXPECT_EQ(error.kind(), GraphError::Kind::invalidNode) << error.what();
            message = error.what();
        }
        EXPECT_NE(message.find("pool_" + folder.filename().string()), std::string::npos) << message;
    }
}

// A malformed equation fails when the graph loads, or, where only the
// operands' ranks and sizes show the fault, when it runs; either way the
// error quotes the equation.
TEST(OnnxNodeCases, EinsumRefusesMalformedEquationsQuotingThem) {
    const fs::path root = fs::path(LORVANE_CORE_ML_FIXTURES) / "EinsumRefused";
    for (const char* phase : {"at_load", "at_run"})
        for (const auto& folder : subfolders(root / phase)) {
            const std::string equation = bytesOf(folder / "equation.txt");
            std::string message;
            try {
                auto graph = Graph::loadFile(folder / "model.onnx");
                EXPECT_EQ(std::string(phase), "at_run") << folder.filename() << " loaded";
                auto context = graph->makeContext();
                auto inputs = numbered(folder / "test_data_set_0", "input_");
                for (size_t i = 0; i < inputs.size(); ++i) context->input(i) = Graph::parseTensor(bytesOf(inputs[i]));
                graph->run(*context);
                ADD_FAILURE() << folder.filename() << " ran";
            } catch (const GraphError& error) {
                message = error.what();
            }
            EXPECT_NE(message.find("equation '" + equation + "'"), std::string::npos)
                << folder.filename() << ": " << message;
        }
}

// The quantization forms the reference data lacks (4-bit types packed two a
// byte, blocked scales, ties and saturation, 16-bit codes, float16 scales,
// integer products with per-column and per-filter zero points), against
// numpy, on one thread and split over four.
TEST(OnnxNodeCases, QuantizationFormsMatchNumpy) { expectFixtureCasesMatch("Quantization"); }

// A quantization form the interpreter cannot run, or operands that make no
// sense (a zero, NaN or infinite scale, a scale that does not fit its
// tensor, a zero point of another type, a 4-bit tensor shorter than its
// shape), fails when the graph loads, naming the node (or the tensor).
TEST(OnnxNodeCases, QuantizationRefusesBadFormsAtLoadNamingTheNode) {
    const fs::path root = fs::path(LORVANE_CORE_ML_FIXTURES) / "QuantizationRefused";
    for (const auto& folder : subfolders(root)) {
        const std::string node = bytesOf(folder / "node.txt");
        std::string message;
        try {
            Graph::loadFile(folder / "model.onnx");
            ADD_FAILURE() << folder.filename() << " loaded";
        } catch (const GraphError& error) {
            message = error.what();
        }
        const bool named = message.find("'" + node + "'") != std::string::npos ||
                           (folder.filename() == "short_int4" && message.find("'w4'") != std::string::npos);
        EXPECT_TRUE(named) << folder.filename() << ": " << message;
    }
}

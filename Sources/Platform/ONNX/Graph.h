#pragma once

#include "Platform/ONNX/GraphError.h"
#include "Platform/ONNX/KernelScratch.h"
#include "Platform/ONNX/OperatorInventory.h"
#include "Platform/ONNX/Tensor.h"
#include "Platform/ONNX/TensorBufferPool.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace onnx {
class ModelProto;
}

namespace onnxgraph {

struct PlannedGraph;
class ShapeValues;
class WeightShare;
struct ModelFileSplit;
class ExternalDataFiles;
class PreparedWeights;
struct PreparedWeightsRoom;

// A graph input or output as the graph declares it. Unknown dimensions are -1
// (with the symbolic name, when the graph gives one, in `dimensionNames`).
struct ValueInfo {
    std::string name;
    ElementType type = ElementType::Undefined;
    Shape shape;
    std::vector<std::string> dimensionNames;
    bool shapeKnown = false;  // false when the graph says nothing about the rank
};

// How a graph is planned at load.
struct GraphLoadOptions {
    // Merges chains of nodes into single faster ones (a product with its
    // transposes, bias and activation; x * sigmoid(x)); tests switch it off
    // to compare against the plain graph.
    bool fuseNodes = true;
    // Graphs loaded with the same share (the functions of one model folder)
    // hold the initializers they name alike (same name, same bytes), and the
    // packed forms of them, once. Each initializer's bytes are hashed.
    std::shared_ptr<WeightShare> weightShare;
    // Where the packed forms of a graph file's weights are kept between its
    // loads (loadFile only; empty: made at every load). A copy there is read
    // when it is whole and bound to the file as it is now, to this build and
    // to the processor; else the forms are made and, once the load succeeds,
    // written there (see Detail/PreparedWeights.h). A folder that cannot be
    // written keeps no copy: no error.
    std::filesystem::path preparedWeightsFile;
    // The free space that copy must leave on its volume
    // (PreparedWeightsRoom.h); none: it is written whenever the folder
    // takes it.
    std::shared_ptr<const PreparedWeightsRoom> preparedWeightsRoom;
};

// A loaded and planned graph. Loading parses the protobuf, checks every node,
// orders the nodes, folds everything computable from initializers, and binds
// each node to its kernel; running only executes the prepared node list.
// A Graph is immutable after loading and may run from several threads at
// once, each with its own Context.
class Graph {
public:
    // The per-run state: one tensor per value. A value's buffer goes back to
    // the context once its last reader has run and serves later values, so
    // the working memory is the largest set of values alive at once; buffers
    // stay with the context between runs, so repeated runs of the same
    // shapes allocate nothing.
    class Context {
    public:
        Context();
        ~Context();
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        // The slot of graph input `index` (in `inputs()` order): resize it and
        // fill it before `run`.
        Tensor& input(size_t index);
        // Graph output `index` (in `outputs()` order) after `run`.
        const Tensor& output(size_t index) const;
        // Empties every slot that holds borrowed memory (Tensor::lend), so
        // nothing of the caller's stays in the context after a run.
        void releaseBorrowed();
        // Bytes of the value buffers this context has allocated so far.
        size_t bufferBytes() const { return buffers_.allocatedBytes(); }
        // Bytes of the values the last run computed, all together.
        size_t valueBytes() const { return buffers_.valueBytes(); }

    private:
        friend class Graph;
        std::vector<Tensor> slots_;
        TensorBufferPool buffers_;
        KernelScratch scratch_;
        std::unique_ptr<ShapeValues> shapeValues_;
        const Graph* graph_ = nullptr;
    };

    // Loading fails with MissingOperatorsError (see OperatorInventory.h),
    // naming every operator the interpreter lacks, before planning anything.
    // Weights kept as external data are read from the files their tensors
    // name beside the graph file (GraphError externalData when one cannot
    // be); a graph loaded from bytes can reach none.
    static std::shared_ptr<const Graph> loadFile(const std::filesystem::path& path,
                                                 const GraphLoadOptions& options = {});
    static std::shared_ptr<const Graph> loadBytes(const std::string& bytes, const GraphLoadOptions& options = {});
    // Reads one serialized tensor (a TensorProto), as test data stores them.
    static Tensor parseTensor(const std::string& bytes);
    ~Graph();

    const std::vector<ValueInfo>& inputs() const { return inputs_; }
    const std::vector<ValueInfo>& outputs() const { return outputs_; }
    int64_t opsetVersion() const { return opset_; }
    // The graph file's free key-value metadata.
    const std::map<std::string, std::string>& metadataProperties() const { return metadataProperties_; }
    // Every operator the file's nodes name (subgraphs' included), sorted,
    // once each; all of them run here, or the load would have failed.
    const std::vector<OperatorName>& operators() const { return operators_; }
    // The data files beside the graph file that its weights were read from,
    // as its tensors name them (relative to the graph file's folder), sorted.
    const std::vector<std::string>& externalDataFiles() const { return externalDataFiles_; }
    // Nodes left to run once planned (folded and merged nodes take none).
    size_t nodeCount() const;

    std::unique_ptr<Context> makeContext() const;
    // Checks the inputs against the declared types and shapes (GraphError
    // invalidInput), then runs every node, keeping at most `threadCount`
    // threads busy (the caller's included) on the task pool. Errors of a node
    // name the node.
    void run(Context& context, size_t threadCount = 1) const;

    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

private:
    Graph();
    // Plans a parsed model, taking the bytes of its weights as it goes (or
    // the tensors already read for them, when the file was split, and those
    // of the files beside it through `external`), with the packed forms
    // `prepared` holds.
    static std::shared_ptr<const Graph> plan(onnx::ModelProto& model, const GraphLoadOptions& options,
                                             ModelFileSplit* split = nullptr, ExternalDataFiles* external = nullptr,
                                             PreparedWeights* prepared = nullptr);
    friend struct GraphLoader;
    std::vector<ValueInfo> inputs_;
    std::vector<ValueInfo> outputs_;
    std::vector<int> inputSlots_;
    std::vector<int> outputSlots_;
    int64_t opset_ = 0;
    std::map<std::string, std::string> metadataProperties_;
    std::vector<OperatorName> operators_;
    std::vector<std::string> externalDataFiles_;
    std::unique_ptr<PlannedGraph> plan_;
};

}  // namespace onnxgraph

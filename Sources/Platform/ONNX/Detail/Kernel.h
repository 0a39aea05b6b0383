#pragma once

// The interface between the graph runner and the operator kernels. Only the
// interpreter's own sources include this.

#include "Platform/ONNX/Detail/PreparedWeights.h"
#include "Platform/ONNX/GraphError.h"
#include "Platform/ONNX/Tensor.h"
#include "Platform/ONNX/WeightShare.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace onnxgraph {

struct Attribute {
    enum class Kind { integer, number, text, integers, numbers, texts, tensor, graph };
    Kind kind = Kind::integer;
    int64_t i = 0;
    float f = 0;
    std::string s;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
    Tensor t;
    int graph = -1;  // index of a planned subgraph
};

class Attributes {
public:
    std::map<std::string, Attribute> values;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    int64_t integer(const std::string& name, int64_t fallback) const;
    float number(const std::string& name, float fallback) const;
    std::string text(const std::string& name, const std::string& fallback) const;
    std::vector<int64_t> integers(const std::string& name) const;  // empty when absent
    std::vector<float> numbers(const std::string& name) const;
    std::vector<std::string> texts(const std::string& name) const;
    const Tensor* tensor(const std::string& name) const;
    int graph(const std::string& name) const;  // -1 when absent
};

struct NodeInfo {
    std::string opType;
    std::string name;
    int64_t opset = 0;
    Attributes attributes;
    std::vector<bool> inputPresent;  // optional inputs may be left empty
    size_t outputCount = 0;

    // Per input: the constant tensor it is bound to, or null (computed values
    // and graph inputs). Kernels may prepare constants once, at load.
    std::vector<const Tensor*> constantInputs;
    // The inputs a factory has taken over (see takeOverConstant).
    mutable std::vector<bool> takenOver;
    // Per input: what names a constant read from an initializer of a graph
    // loaded with a weight share (its name and the digest of its bytes), or
    // empty; and that share, or null.
    std::vector<std::string> constantKeys;
    WeightShare* weightShare = nullptr;
    // The prepared copy of the graph's packed forms the load reads and
    // keeps them in, or null.
    PreparedWeights* preparedWeights = nullptr;

    bool hasInput(size_t index) const { return index < inputPresent.size() && inputPresent[index]; }
    const Tensor* constantInput(size_t index) const {
        return index < constantInputs.size() ? constantInputs[index] : nullptr;
    }
    // Says the kernel keeps its own form of constant input `index` and never
    // reads that input's elements at run time (its type and shape stay). The
    // elements of a constant every reader took over are freed at load, so
    // its bytes are held once.
    void takeOverConstant(size_t index) const;
    bool tookOver(size_t index) const { return index < takenOver.size() && takenOver[index]; }
    // A form the kernel keeps of constant inputs `inputs` (packed weights):
    // the one another graph of the same weight share made as `form` of the
    // same initializers, else the one `make` gives. Counted in
    // packedWeightBytes() either way.
    // With a prepared copy, a form it holds for this node is read from it
    // instead of made (see PreparedWeights.h).
    template <class T, class Make>
    std::shared_ptr<const T> keptForm(const std::vector<size_t>& inputs, const std::string& form, Make&& make) const {
        const auto made = [&] {
            if constexpr (PreparedForm<T>)
                if (preparedWeights)
                    return countedPackedForm<T>(preparedWeights->obtain<T>(preparedKey(inputs, form), make));
            return countedPackedForm<T>(make());
        };
        std::string key = form;
        for (size_t index : inputs) {
            const bool named = index < constantKeys.size() && !constantKeys[index].empty();
            if (!weightShare || !named) return made();
            key += '\n' + constantKeys[index];
        }
        return weightShare->obtain<T>(key, made);
    }
    // What names a form of inputs `inputs` of this node in a prepared copy.
    std::string preparedKey(const std::vector<size_t>& inputs, const std::string& form) const;
    [[noreturn]] void fail(const std::string& message) const;  // GraphError invalidNode
};

class KernelContext {
public:
    virtual ~KernelContext() = default;
    virtual size_t inputCount() const = 0;
    virtual bool hasInput(size_t index) const = 0;
    virtual const Tensor& input(size_t index) const = 0;  // fails when absent
    virtual size_t outputCount() const = 0;
    virtual bool wantsOutput(size_t index) const = 0;
    virtual Tensor& output(size_t index) = 0;
    // Runs planned subgraph `graph` in this context; its outputs are then
    // `subgraphOutput(graph, 0...)`.
    virtual void runSubgraph(int graph) = 0;
    virtual size_t subgraphOutputCount(int graph) const = 0;
    virtual const Tensor& subgraphOutput(int graph, size_t index) const = 0;

    // Working memory for this call: buffer `index` (0, 1, ...) of `count`
    // elements, kept by the run context between calls, so kernels whose sizes
    // repeat allocate nothing. Valid until the kernel returns; contents are
    // unspecified. Ask on the calling thread, before splitting work.
    template <class T>
    T* scratch(size_t index, int64_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        return static_cast<T*>(scratchBytes(index, count, sizeof(T)));
    }
    // The same in bytes: `count` elements of `size` bytes. Fails like
    // requireWorkingSpace when they would pass the size limit.
    virtual void* scratchBytes(size_t index, int64_t count, size_t size) = 0;
};

using KernelFunction = std::function<void(KernelContext&)>;
using KernelFactory = KernelFunction (*)(const NodeInfo&);

struct KernelEntry {
    KernelFactory factory = nullptr;
    bool aliases = false;  // outputs may share an input's storage
};

using KernelRegistry = std::map<std::string, KernelEntry>;
const KernelRegistry& kernelRegistry();

// Each family of operators adds its kernels.
void registerElementwiseKernels(KernelRegistry& registry);
void registerActivationKernels(KernelRegistry& registry);
void registerIndexingKernels(KernelRegistry& registry);
void registerMatrixKernels(KernelRegistry& registry);
void registerConvolutionKernels(KernelRegistry& registry);
void registerNormalizationKernels(KernelRegistry& registry);
void registerReductionKernels(KernelRegistry& registry);
void registerShapeKernels(KernelRegistry& registry);
void registerRecurrentKernels(KernelRegistry& registry);
void registerControlFlowKernels(KernelRegistry& registry);
void registerEinsumKernels(KernelRegistry& registry);
void registerQuantizationKernels(KernelRegistry& registry);
// The node kinds the loader merges chains into (Detail/GraphFusion.h).
void registerFusedProductKernel(KernelRegistry& registry);
void registerFusedSwishKernel(KernelRegistry& registry);
void registerFusedMagnitudeKernel(KernelRegistry& registry);
void registerTransposedRowsKernels(KernelRegistry& registry);
void registerSharedInputProductsKernel(KernelRegistry& registry);
void registerAttentionHeadsKernel(KernelRegistry& registry);
void registerPoolingKernels(KernelRegistry& registry);

// Helpers shared by kernels.
[[noreturn]] void kernelFailure(const std::string& message);  // GraphError invalidNode
// Fails unless `count` elements of `size` bytes stay within maxTensorBytes;
// kernels call it before sizing working buffers from their operands.
void requireWorkingSpace(int64_t count, size_t size);
int64_t normalizeAxis(int64_t axis, int64_t rank);  // fails when out of range
Shape broadcastShapes(const Shape& a, const Shape& b);
// Strides of `shape` broadcast to `target` (0 along broadcast dimensions).
Shape broadcastStrides(const Shape& shape, const Shape& target);
// The shapes of a product as MatMul broadcasts it: a vector operand counts
// as a matrix of one row (A) or one column (B), batch dimensions broadcast.
// Fails, naming `op`, when the shared dimensions differ.
struct ProductShapes {
    int64_t m = 0, k = 0, n = 0;
    Shape aBatch, bBatch, batch, output;
};
ProductShapes productShapes(const Shape& a, const Shape& b, const std::string& op);
// A float32 view of a tensor: the tensor itself when it is float32, else a
// converted copy kept in `scratch`.
const float* asFloat(const Tensor& tensor, Tensor& scratch);
// The integers of input `index` (axes, a target shape, bounds) when they are
// known at load: the input is absent (no values) or a constant. Kernels read
// such inputs once, when they are made, instead of on every run.
bool integersAtLoad(const NodeInfo& info, size_t index, Shape& values);

}  // namespace onnxgraph

/*
 * Shared helpers for kernels: attribute lookup with fallbacks, node error and cache-key building,
 * axis and shape checks for broadcasting and matrix products, stride computation, element-type
 * conversion, and the kernel registry built once from every kernel group. Conversions funnel
 * through convertElements, which picks a byte copy or a vectorized routine when one applies and
 * otherwise converts per element, clamping float-to-integer casts. Shape and size helpers report
 * bad input through kernelFailure, which throws GraphError.
 */
#include "Platform/ONNX/Detail/Kernel.h"
#include "Platform/ONNX/Detail/VectorRows.h"
#include "Platform/ONNX/Float16.h"

#include <cstring>
#include <limits>

namespace onnxgraph {

// Each lookup returns the fallback or an empty value when the name is absent; only tensor checks
// the stored kind, the others read their own field of the stored attribute directly.
int64_t Attributes::integer(const std::string& name, int64_t fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second.i;
}

float Attributes::number(const std::string& name, float fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second.f;
}

std::string Attributes::text(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second.s;
}

std::vector<int64_t> Attributes::integers(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<int64_t>{} : it->second.ints;
}

std::vector<float> Attributes::numbers(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<float>{} : it->second.floats;
}

std::vector<std::string> Attributes::texts(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second.strings;
}

const Tensor* Attributes::tensor(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() || it->second.kind != Attribute::Kind::tensor ? nullptr : &it->second.t;
}

// -1 means the node has no attribute of that name.
int Attributes::graph(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? -1 : it->second.graph;
}

// Prefixes the message with the node's name and op type so the error points at the node.
void NodeInfo::fail(const std::string& message) const {
    throw GraphError(GraphError::Kind::invalidNode, "node '" + name + "' (" + opType + "): " + message);
}

// The key holds op type, name and form on separate lines, then one line per listed input giving
// its element type and shape when it is a constant, or none otherwise, so kernels prepared from
// same-typed, same-shaped constants share a key.
std::string NodeInfo::preparedKey(const std::vector<size_t>& inputs, const std::string& form) const {
    std::string key = opType + "\n" + name + "\n" + form;
    for (size_t index : inputs) {
        const Tensor* constant = constantInput(index);
        key += "\n" + std::to_string(index) + ": " +
               (constant ? elementTypeName(constant->type()) + describeShape(constant->shape()) : "none");
    }
    return key;
}

// Grows takenOver with false entries as needed, so only indexes that were marked read true.
void NodeInfo::takeOverConstant(size_t index) const {
    if (takenOver.size() <= index) takenOver.resize(index + 1, false);
    takenOver[index] = true;
}

void kernelFailure(const std::string& message) { throw GraphError(GraphError::Kind::invalidNode, message); }

// Divides the limit instead of multiplying count by size, so a huge count cannot overflow before
// the check; with size 4, counts up to maxTensorBytes / 4 pass and negative counts always fail.
void requireWorkingSpace(int64_t count, size_t size) {
    if (count < 0 || static_cast<uint64_t>(count) > maxTensorBytes / size)
        kernelFailure("the operation needs more working memory than allowed");
}

// Accepts -rank through rank - 1 and counts negatives from the end: axis -1 with rank 4 gives 3.
// With rank 0 every axis fails.
int64_t normalizeAxis(int64_t axis, int64_t rank) {
    if (axis < -rank || axis >= rank)
        kernelFailure("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + rank : axis;
}

Shape broadcastShapes(const Shape& a, const Shape& b) {
    std::optional<Shape> result = commonShape(a, b);
    if (!result) kernelFailure("shapes " + describeShape(a) + " and " + describeShape(b) + " do not broadcast");
    return *result;
}

// Follows matrix-product rules: a 1-D left operand gains a leading 1 and a 1-D right operand a
// trailing 1, and those added dimensions are left out of the output. For a [2,3,4] and b [4], b
// becomes [4,1], so m is 3, k 4, n 1, batch [2] and output [2,3].
ProductShapes productShapes(const Shape& a, const Shape& b, const std::string& op) {
    if (a.empty() || b.empty()) kernelFailure(op + " inputs must have at least one dimension");
    Shape as = a, bs = b;
    const bool vectorA = as.size() == 1, vectorB = bs.size() == 1;
    if (vectorA) as.insert(as.begin(), 1);
    if (vectorB) bs.push_back(1);
    ProductShapes shapes;
    shapes.m = as[as.size() - 2];
    shapes.k = as.back();
    shapes.n = bs.back();
    if (bs[bs.size() - 2] != shapes.k)
        kernelFailure(op + " shapes " + describeShape(a) + " and " + describeShape(b) + " do not match");
    // Batch dimensions are everything before the last two, broadcast against each other.
    shapes.aBatch.assign(as.begin(), as.end() - 2);
    shapes.bBatch.assign(bs.begin(), bs.end() - 2);
    shapes.batch = broadcastShapes(shapes.aBatch, shapes.bBatch);
    shapes.output = shapes.batch;
    if (!vectorA) shapes.output.push_back(shapes.m);
    if (!vectorB) shapes.output.push_back(shapes.n);
    return shapes;
}

// Row-major strides counted in elements: [2,3,4] gives [12,4,1].
Shape contiguousStrides(const Shape& shape) {
    Shape strides(shape.size());
    // Multiplied without sign, so that a shape too large for memory (which
    // its element count refuses) gives meaningless strides, not undefined
    // behaviour.
    uint64_t stride = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = static_cast<int64_t>(stride);
        stride *= static_cast<uint64_t>(shape[i]);
    }
    return strides;
}

// Aligns shape to the right of target and gives stride 0 to the leading dimensions it lacks and to
// its size-1 dimensions, so those positions reread one element; [3,1] against [2,3,4] gives
// [0,1,0]. shape must have no more dimensions than target.
Shape broadcastStrides(const Shape& shape, const Shape& target) {
    Shape own = contiguousStrides(shape);
    Shape strides(target.size(), 0);
    size_t offset = target.size() - shape.size();
    for (size_t i = 0; i < shape.size(); ++i) strides[i + offset] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

namespace {

template <class T>
double loadAsDouble(const void* p, int64_t i) {
    return static_cast<double>(static_cast<const T*>(p)[i]);
}

// Reads each source element in its own type and casts it to Target. Int4 and UInt4 are read one
// byte per element like Int8 and UInt8, Bool yields 0 or 1, and integer narrowing keeps the low
// bits, so Int32 300 into UInt8 gives 44.
template <class Target>
void convertTo(const void* source, ElementType sourceType, Target* target, int64_t count) {
    auto run = [&](auto load) {
        for (int64_t i = 0; i < count; ++i) target[i] = static_cast<Target>(load(i));
    };
    switch (sourceType) {
        case ElementType::Float32: run([&](int64_t i) { return static_cast<const float*>(source)[i]; }); break;
        case ElementType::Double: run([&](int64_t i) { return static_cast<const double*>(source)[i]; }); break;
        case ElementType::Float16:
            run([&](int64_t i) { return halfToFloat(static_cast<const uint16_t*>(source)[i]); });
            break;
        case ElementType::BFloat16:
            run([&](int64_t i) { return bfloat16ToFloat(static_cast<const uint16_t*>(source)[i]); });
            break;
        case ElementType::Int8:
        case ElementType::Int4: run([&](int64_t i) { return static_cast<const int8_t*>(source)[i]; }); break;
        case ElementType::UInt8:
        case ElementType::UInt4: run([&](int64_t i) { return static_cast<const uint8_t*>(source)[i]; }); break;
        case ElementType::Bool: run([&](int64_t i) { return static_cast<const uint8_t*>(source)[i] != 0; }); break;
        case ElementType::Int16: run([&](int64_t i) { return static_cast<const int16_t*>(source)[i]; }); break;
        case ElementType::UInt16: run([&](int64_t i) { return static_cast<const uint16_t*>(source)[i]; }); break;
        case ElementType::Int32: run([&](int64_t i) { return static_cast<const int32_t*>(source)[i]; }); break;
        case ElementType::UInt32: run([&](int64_t i) { return static_cast<const uint32_t*>(source)[i]; }); break;
        case ElementType::Int64: run([&](int64_t i) { return static_cast<const int64_t*>(source)[i]; }); break;
        case ElementType::UInt64: run([&](int64_t i) { return static_cast<const uint64_t*>(source)[i]; }); break;
        default: kernelFailure("cannot convert from " + elementTypeName(sourceType));
    }
}

// Float-to-integer conversion of values outside the target's range is
// undefined in C++; saturate instead so hostile inputs cannot trap.
template <class Target>
Target saturate(double value) {
    // NaN fails every comparison, so it is caught first and becomes 0.
    if (value != value) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Target>::lowest()))
        return std::numeric_limits<Target>::lowest();
    // For Int64 the max converts to 2^63 as a double, so >= also catches values the cast could not
    // hold. 300.7 into Int8 gives 127, -1.5 into UInt8 gives 0, and 2.9 into UInt8 truncates to 2.
    if (value >= static_cast<double>(std::numeric_limits<Target>::max())) return std::numeric_limits<Target>::max();
    return static_cast<Target>(value);
}

bool isFloating(ElementType type) {
    return type == ElementType::Float32 || type == ElementType::Double || type == ElementType::Float16 ||
           type == ElementType::BFloat16;
}

// Converts through `Wide` in blocks on the stack: calls store(first, wide,
// length) for elements [first, first + length).
template <class Wide, class Store>
void throughWide(const void* source, ElementType sourceType, int64_t count, Store&& store) {
    // Blocks of 256 keep the buffer on the stack: 600 elements go as 256, 256 and 88, with the
    // source advanced by first times the source element size.
    constexpr int64_t block = 256;
    Wide wide[block];
    const size_t size = elementSize(sourceType);
    for (int64_t first = 0; first < count; first += block) {
        const int64_t length = std::min(block, count - first);
        convertTo(static_cast<const std::byte*>(source) + static_cast<size_t>(first) * size, sourceType, wide, length);
        store(first, static_cast<const Wide*>(wide), length);
    }
}

template <class Target>
void convertInteger(const void* source, ElementType sourceType, Target* target, int64_t count) {
    // Integer and Bool sources cast directly; floating sources pass through double so saturate can
    // clamp them.
    if (!isFloating(sourceType)) {
        convertTo(source, sourceType, target, count);
        return;
    }
    throughWide<double>(source, sourceType, count, [&](int64_t first, const double* wide, int64_t length) {
        for (int64_t i = 0; i < length; ++i) target[first + i] = saturate<Target>(wide[i]);
    });
}

}  // namespace

// Same-type conversions copy bytes, Float16 to Float32 and Int32, UInt8 or Int8 to Float32 use
// vectorized routines, and everything else goes through the per-target paths below. A count of
// zero or less writes nothing on any path.
void convertElements(const void* source, ElementType sourceType, void* target, ElementType targetType, int64_t count) {
    if (sourceType == targetType) {
        if (count > 0) std::memcpy(target, source, static_cast<size_t>(count) * elementSize(sourceType));
        return;
    }
    if (count > 0 && sourceType == ElementType::Float16 && targetType == ElementType::Float32) {
        halfToFloat(static_cast<const uint16_t*>(source), static_cast<float*>(target), static_cast<size_t>(count));
        return;
    }
    if (count > 0 && targetType == ElementType::Float32) {
        auto* floats = static_cast<float*>(target);
        switch (sourceType) {
            case ElementType::Int32: vectorIntegersToFloats(static_cast<const int32_t*>(source), floats, count); return;
            case ElementType::UInt8: vectorIntegersToFloats(static_cast<const uint8_t*>(source), floats, count); return;
            case ElementType::Int8: vectorIntegersToFloats(static_cast<const int8_t*>(source), floats, count); return;
            default: break;
        }
    }
    switch (targetType) {
        case ElementType::Float32: convertTo(source, sourceType, static_cast<float*>(target), count); break;
        case ElementType::Double: convertTo(source, sourceType, static_cast<double*>(target), count); break;
        case ElementType::Float16: {
            auto* out = static_cast<uint16_t*>(target);
            if (sourceType == ElementType::Float32) {
                // Float32 converts to Float16 in one call; other sources first widen to float in
                // blocks.
                if (count > 0) floatToHalf(static_cast<const float*>(source), out, static_cast<size_t>(count));
                break;
            }
            throughWide<float>(source, sourceType, count, [&](int64_t first, const float* wide, int64_t length) {
                floatToHalf(wide, out + first, static_cast<size_t>(length));
            });
            break;
        }
        case ElementType::BFloat16: {
            auto* out = static_cast<uint16_t*>(target);
            throughWide<float>(source, sourceType, count, [&](int64_t first, const float* wide, int64_t length) {
                for (int64_t i = 0; i < length; ++i) out[first + i] = floatToBfloat16(wide[i]);
            });
            break;
        }
        // Any nonzero value becomes 1, NaN included, since NaN != 0 holds.
        case ElementType::Bool: {
            auto* out = static_cast<uint8_t*>(target);
            throughWide<double>(source, sourceType, count, [&](int64_t first, const double* wide, int64_t length) {
                for (int64_t i = 0; i < length; ++i) out[first + i] = wide[i] != 0;
            });
            break;
        }
        case ElementType::Int8: convertInteger(source, sourceType, static_cast<int8_t*>(target), count); break;
        case ElementType::UInt8: convertInteger(source, sourceType, static_cast<uint8_t*>(target), count); break;
        case ElementType::Int16: convertInteger(source, sourceType, static_cast<int16_t*>(target), count); break;
        case ElementType::UInt16: convertInteger(source, sourceType, static_cast<uint16_t*>(target), count); break;
        case ElementType::Int32: convertInteger(source, sourceType, static_cast<int32_t*>(target), count); break;
        case ElementType::UInt32: convertInteger(source, sourceType, static_cast<uint32_t*>(target), count); break;
        case ElementType::Int64: convertInteger(source, sourceType, static_cast<int64_t*>(target), count); break;
        case ElementType::UInt64: convertInteger(source, sourceType, static_cast<uint64_t*>(target), count); break;
        default: kernelFailure("cannot convert to " + elementTypeName(targetType));
    }
}

// Returns true when the input is absent (values left empty) or is a constant holding data; false
// means the values are only known at run time.
bool integersAtLoad(const NodeInfo& info, size_t index, Shape& values) {
    if (!info.hasInput(index)) {
        values.clear();
        return true;
    }
    const Tensor* constant = info.constantInput(index);
    if (!constant || (constant->count() > 0 && !constant->raw())) return false;
    values = constant->integers();
    return true;
}

// The result points into either tensor or scratch, so both must outlive its use.
const float* asFloat(const Tensor& tensor, Tensor& scratch) {
    if (tensor.type() == ElementType::Float32) return tensor.data<float>();
    scratch.resize(ElementType::Float32, tensor.shape());
    convertElements(tensor.raw(), tensor.type(), scratch.raw(), ElementType::Float32, tensor.count());
    return scratch.data<float>();
}

// Built once on the first call as a function-local static, whose initialization C++ makes
// thread-safe; each register function adds its group's kernels to the same registry.
const KernelRegistry& kernelRegistry() {
    static const KernelRegistry registry = [] {
        KernelRegistry r;
        registerElementwiseKernels(r);
        registerActivationKernels(r);
        registerIndexingKernels(r);
        registerMatrixKernels(r);
        registerConvolutionKernels(r);
        registerNormalizationKernels(r);
        registerReductionKernels(r);
        registerPoolingKernels(r);
        registerShapeKernels(r);
        registerRecurrentKernels(r);
        registerControlFlowKernels(r);
        registerEinsumKernels(r);
        registerQuantizationKernels(r);
        registerFusedProductKernel(r);
        registerFusedSwishKernel(r);
        registerFusedMagnitudeKernel(r);
        registerTransposedRowsKernels(r);
        registerSharedInputProductsKernel(r);
        registerAttentionHeadsKernel(r);
        return r;
    }();
    return registry;
}

}  // namespace onnxgraph

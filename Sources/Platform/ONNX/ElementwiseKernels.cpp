// Arithmetic, comparison, logic and unary math, with broadcasting.
#include "Platform/ONNX/Detail/Broadcast.h"
#include "Platform/ONNX/Detail/VectorArithmetic.h"
#include "Platform/ONNX/Detail/VectorMath.h"
#include "Platform/ONNX/Float16.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace onnxgraph {

namespace {

// Selects the operation for applyArithmetic and for the float vector path; min and max are used
// only by the variadic Min and Max kernels.
enum class Arithmetic { add, sub, mul, div, min, max };

// Integer arithmetic wraps around (computed on unsigned 64-bit values), as
// the hardware does, instead of being undefined on overflow.
template <class T>
T plus(T a, T b) {
    // The cast back keeps the low bits, so for int8 the sum 100 + 100 comes out as -56.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    else
        return a + b;
}
// The same wrap for differences: uint8 3 - 5 gives 254.
template <class T>
T minus(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    else
        return a - b;
}
// The same wrap for products: int16 300 * 300 = 90000 keeps its low 16 bits, 24464.
template <class T>
T times(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    else
        return a * b;
}

// Scalar form of every Arithmetic operation, used wherever the vector path does not apply: min and
// max, every non-float type, and float runs whose steps are neither 0 nor 1.
template <class T>
T applyArithmetic(Arithmetic op, T a, T b) {
    switch (op) {
        case Arithmetic::add: return plus(a, b);
        case Arithmetic::sub: return minus(a, b);
        case Arithmetic::mul: return times(a, b);
        case Arithmetic::div:
            if constexpr (std::is_integral_v<T>) {
                if (b == 0) return 0;  // no trap on integer division by zero
                // The one quotient that overflows, such as int32 -2147483648 / -1, yields its
                // dividend, which is also the wrapped result.
                if constexpr (std::is_signed_v<T>)
                    if (a == std::numeric_limits<T>::min() && b == -1) return a;
            }
            // Float division by zero follows IEEE rules and gives an infinity or NaN.
            return static_cast<T>(a / b);
        // A NaN in either operand wins: min(NaN, 1) returns a through a != a, and min(1, NaN)
        // fails a < b and returns b.
        case Arithmetic::min: return a < b || a != a ? a : b;
        // Same rule for max, so Min and Max propagate NaN instead of skipping it.
        case Arithmetic::max: return a > b || a != a ? a : b;
    }
    // Reached only for a value outside the enumeration.
    return a;
}

// Float sums, differences, products and quotients a vector at a time along
// runs where each operand is contiguous or repeats one value (a scalar, a
// bias row, a per-row factor); other runs element by element.
bool floatArithmetic(Arithmetic op, const Tensor& a, const Tensor& b, Tensor& out) {
    VectorOperation vectorOp;
    switch (op) {
        case Arithmetic::add: vectorOp = VectorOperation::add; break;
        case Arithmetic::sub: vectorOp = VectorOperation::sub; break;
        case Arithmetic::mul: vectorOp = VectorOperation::mul; break;
        case Arithmetic::div: vectorOp = VectorOperation::div; break;
        // Min and max have no vector form; false sends the caller to the element-wise path.
        default: return false;
    }
    broadcastBinaryRuns(a.data<float>(), a.shape(), b.data<float>(), b.shape(), out.data<float>(), out.shape(),
                        [&](const float* pa, int64_t aStep, const float* pb, int64_t bStep, float* pr, int64_t n) {
                            // A step of 0 repeats one value and a step of 1 walks contiguous
                            // memory, the two layouts vectorArithmetic accepts; any other step
                            // falls back to one element at a time.
                            if ((aStep == 0 || aStep == 1) && (bStep == 0 || bStep == 1)) {
                                vectorArithmetic(vectorOp, pa, aStep, pb, bStep, pr, n);
                                return;
                            }
                            // Reads pa[i * aStep] and pb[i * bStep] and writes the n results
                            // contiguously to pr.
                            for (int64_t i = 0; i < n; ++i) pr[i] = applyArithmetic(op, pa[i * aStep], pb[i * bStep]);
                        });
    return true;
}

// Float add, sub, mul and div take floatArithmetic's vector runs; everything else is computed one
// element at a time through broadcastBinary.
template <class T>
void arithmeticTyped(Arithmetic op, const Tensor& a, const Tensor& b, Tensor& out) {
    if constexpr (std::is_same_v<T, float>)
        if (floatArithmetic(op, a, b, out)) return;
    const T* pa = a.data<T>();
    const T* pb = b.data<T>();
    T* pr = out.data<T>();
    switch (op) {
        // Add, sub and mul each get their own lambda, so the operation is fixed per call rather
        // than switched on for every element.
        case Arithmetic::add:
            broadcastBinary(pa, a.shape(), pb, b.shape(), pr, out.shape(), [](T x, T y) { return plus(x, y); });
            break;
        case Arithmetic::sub:
            broadcastBinary(pa, a.shape(), pb, b.shape(), pr, out.shape(), [](T x, T y) { return minus(x, y); });
            break;
        case Arithmetic::mul:
            broadcastBinary(pa, a.shape(), pb, b.shape(), pr, out.shape(), [](T x, T y) { return times(x, y); });
            break;
        // Div, min and max go through applyArithmetic for its division-by-zero and NaN rules.
        default:
            broadcastBinary(pa, a.shape(), pb, b.shape(), pr, out.shape(),
                            [op](T x, T y) { return applyArithmetic(op, x, y); });
    }
}

// Runs a same-typed binary operation; half types compute in float.
void arithmetic(Arithmetic op, const Tensor& a, const Tensor& b, Tensor& out) {
    // There is no type promotion: int32 with int64 fails here.
    if (a.type() != b.type())
        kernelFailure("operand types differ: " + elementTypeName(a.type()) + " and " + elementTypeName(b.type()));
    // Output shape follows broadcasting, so [2,3] with [3] gives [2,3].
    Shape shape = broadcastShapes(a.shape(), b.shape());
    // Half types widen to float, compute there and narrow back, so each result rounds only once to
    // the half type.
    if (isHalfType(a.type())) {
        Tensor fa, fb, fr;
        asFloat(a, fa);
        asFloat(b, fb);
        const Tensor& wa = fa;
        const Tensor& wb = fb;
        fr.resize(ElementType::Float32, shape);
        arithmeticTyped<float>(op, wa, wb, fr);
        out.resize(a.type(), shape);
        // fr holds exactly the broadcast element count of out, so one conversion fills it.
        convertElements(fr.raw(), ElementType::Float32, out.raw(), a.type(), fr.count());
        return;
    }
    out.resize(a.type(), shape);
    // dispatchNumeric calls the lambda with a value of the element's C++ type; decltype(tag)
    // recovers that type for arithmeticTyped.
    dispatchNumeric(a.type(), [&](auto tag) { arithmeticTyped<decltype(tag)>(op, a, b, out); });
}

KernelFunction makeArithmetic(Arithmetic op) {
    // The operation is captured when the kernel is built; each run reads inputs 0 and 1 and writes
    // output 0.
    return [op](KernelContext& c) { arithmetic(op, c.input(0), c.input(1), c.output(0)); };
}

// Min and Max take any number of inputs.
KernelFunction makeVariadic(Arithmetic op) {
    return [op](KernelContext& c) {
        Tensor& out = c.output(0);
        // A single input is copied through unchanged.
        if (c.inputCount() == 1) {
            out = c.input(0).clone();
            return;
        }
        // Folds from the left: Max(a, b, c) becomes max(max(a, b), c), broadcasting at each step.
        arithmetic(op, c.input(0), c.input(1), out);
        for (size_t i = 2; i < c.inputCount(); ++i) {
            // out cannot be an operand and the result at once, because arithmetic resizes out
            // before reading its operands; the clone keeps the running result apart.
            Tensor previous = out.clone();
            arithmetic(op, previous, c.input(i), out);
        }
    };
}

// Pow keeps the base's element type; the exponent may have a different type.
void power(const Tensor& a, const Tensor& b, Tensor& out) {
    Shape shape = broadcastShapes(a.shape(), b.shape());
    if (a.type() == ElementType::Float32) {
        Tensor scratch;
        // The exponent is read as float whatever its own type, with scratch as working storage.
        const float* exponent = asFloat(b, scratch);
        out.resize(ElementType::Float32, shape);
        // A lone exponent of exactly 2 squares each element with one vector multiply of x by
        // itself instead of calling pow.
        if (b.count() == 1 && exponent[0] == 2.0f) {
            const float* x = a.data<float>();
            vectorArithmetic(VectorOperation::mul, x, 1, x, 1, out.data<float>(), out.count());
            return;
        }
        broadcastBinary(a.data<float>(), a.shape(), exponent, b.shape(), out.data<float>(), shape,
                        [](float x, float y) { return std::pow(x, y); });
        return;
    }
    // Every other base type computes in double: int32 2 to the power 10 gives 1024.0, narrowed
    // back to 1024 in a's type.
    Tensor wa, wb, wr;
    wa.resize(ElementType::Double, a.shape());
    wb.resize(ElementType::Double, b.shape());
    convertElements(a.raw(), a.type(), wa.raw(), ElementType::Double, a.count());
    convertElements(b.raw(), b.type(), wb.raw(), ElementType::Double, b.count());
    wr.resize(ElementType::Double, shape);
    broadcastBinary(wa.data<double>(), a.shape(), wb.data<double>(), b.shape(), wr.data<double>(), shape,
                    [](double x, double y) { return std::pow(x, y); });
    out.resize(a.type(), shape);
    convertElements(wr.raw(), ElementType::Double, out.raw(), a.type(), wr.count());
}

enum class Comparison { equal, less, greater, lessOrEqual, greaterOrEqual };

void compare(Comparison op, const Tensor& a, const Tensor& b, Tensor& out) {
    if (a.type() != b.type())
        kernelFailure("operand types differ: " + elementTypeName(a.type()) + " and " + elementTypeName(b.type()));
    Shape shape = broadcastShapes(a.shape(), b.shape());
    Tensor fa, fb;
    const Tensor* x = &a;
    const Tensor* y = &b;
    // Half operands are compared as float; widening a half value to float is exact, so no
    // comparison result changes.
    if (isHalfType(a.type())) {
        asFloat(a, fa);
        asFloat(b, fb);
        x = &fa;
        y = &fb;
    }
    // Bool elements are one byte each, 0 or 1, hence the uint8_t output.
    out.resize(ElementType::Bool, shape);
    uint8_t* r = out.data<uint8_t>();
    dispatchNumeric(x->type(), [&](auto tag) {
        using T = decltype(tag);
        // run sends one comparison lambda through broadcasting; each lambda returns uint8_t, so a
        // true comparison stores 1.
        auto run = [&](auto f) { broadcastBinary(x->data<T>(), x->shape(), y->data<T>(), y->shape(), r, shape, f); };
        switch (op) {
            // Any comparison with a float NaN is false, so Equal(NaN, NaN) gives 0.
            case Comparison::equal: run([](T p, T q) -> uint8_t { return p == q; }); break;
            case Comparison::less: run([](T p, T q) -> uint8_t { return p < q; }); break;
            case Comparison::greater: run([](T p, T q) -> uint8_t { return p > q; }); break;
            case Comparison::lessOrEqual: run([](T p, T q) -> uint8_t { return p <= q; }); break;
            case Comparison::greaterOrEqual: run([](T p, T q) -> uint8_t { return p >= q; }); break;
        }
    });
}

KernelFunction makeComparison(Comparison op) {
    return [op](KernelContext& c) { compare(op, c.input(0), c.input(1), c.output(0)); };
}

// isAnd picks And (true) or Or (false); both sides must be Bool.
KernelFunction makeLogic(bool isAnd) {
    return [isAnd](KernelContext& c) {
        const Tensor& a = c.input(0);
        const Tensor& b = c.input(1);
        if (a.type() != ElementType::Bool || b.type() != ElementType::Bool)
            kernelFailure("logical operators need bool inputs");
        Shape shape = broadcastShapes(a.shape(), b.shape());
        Tensor& out = c.output(0);
        out.resize(ElementType::Bool, shape);
        // && and || turn any nonzero byte into 1, so the outputs stay 0 or 1.
        if (isAnd)
            broadcastBinary(a.data<uint8_t>(), a.shape(), b.data<uint8_t>(), b.shape(), out.data<uint8_t>(), shape,
                            [](uint8_t p, uint8_t q) -> uint8_t { return p && q; });
        else
            broadcastBinary(a.data<uint8_t>(), a.shape(), b.data<uint8_t>(), b.shape(), out.data<uint8_t>(), shape,
                            [](uint8_t p, uint8_t q) -> uint8_t { return p || q; });
    };
}

enum class Unary { sqrt, exp, log, neg, abs, erf, reciprocal, relu, sigmoid, tanh, sin, cos, floor, ceil, round, sign };

// Scalar form of each unary operation for a floating type T; integer types take makeUnary's own
// loop.
template <class T>
T applyUnary(Unary op, T x) {
    switch (op) {
        case Unary::sqrt: return std::sqrt(x);
        case Unary::exp: return std::exp(x);
        case Unary::log: return std::log(x);
        case Unary::neg: return -x;
        case Unary::abs: return std::abs(x);
        case Unary::erf: return std::erf(x);
        case Unary::reciprocal: return T(1) / x;
        case Unary::relu: return x > T(0) ? x : T(0);
        // Only ever exponentiates a non-positive number, so exp cannot overflow: x = -100 uses
        // exp(-100) / (1 + exp(-100)) rather than 1 / (1 + exp(100)).
        case Unary::sigmoid: return x >= T(0) ? T(1) / (T(1) + std::exp(-x)) : std::exp(x) / (T(1) + std::exp(x));
        case Unary::tanh: return std::tanh(x);
        case Unary::sin: return std::sin(x);
        case Unary::cos: return std::cos(x);
        case Unary::floor: return std::floor(x);
        case Unary::ceil: return std::ceil(x);
        case Unary::round: return std::nearbyint(x);  // halves to even, in the default rounding mode
        case Unary::sign: return x > T(0) ? T(1) : (x < T(0) ? T(-1) : x);  // NaN and zeros stay
    }
    return x;
}

// Handles one contiguous block: floats use the vector routines for six operations, and every other
// case loops in scalar code.
template <class T>
void unaryBlock(Unary op, const T* x, T* r, int64_t n) {
    if constexpr (std::is_same_v<T, float>) {
        switch (op) {
            case Unary::exp: vectorExp(x, r, n); return;
            case Unary::sigmoid: vectorSigmoid(x, r, n); return;
            case Unary::tanh: vectorTanh(x, r, n); return;
            case Unary::erf: vectorErf(x, r, n); return;
            case Unary::relu: vectorRelu(x, r, n); return;
            case Unary::sqrt: vectorSqrt(x, r, n); return;
            // Other float operations fall through to the scalar loops below.
            default: break;
        }
    }
    // relu, neg and abs loop directly without applyUnary's per-element switch.
    switch (op) {
        case Unary::relu:
            for (int64_t i = 0; i < n; ++i) r[i] = x[i] > T(0) ? x[i] : T(0);
            break;
        case Unary::neg:
            for (int64_t i = 0; i < n; ++i) r[i] = -x[i];
            break;
        case Unary::abs:
            for (int64_t i = 0; i < n; ++i) r[i] = std::abs(x[i]);
            break;
        default:
            for (int64_t i = 0; i < n; ++i) r[i] = applyUnary(op, x[i]);
    }
}

template <class T>
void unaryLoop(Unary op, const T* x, T* r, int64_t n) {
    // Each range reads and writes only its own slice from first to last, so ranges never overlap.
    parallelRange(n, elementGrain,
                  [&](int64_t first, int64_t last) { unaryBlock(op, x + first, r + first, last - first); });
}

// Floating inputs compute in their own type and half types in float; integer types support only
// neg, abs, relu and sign, and anything else fails.
KernelFunction makeUnary(Unary op) {
    return [op](KernelContext& c) {
        const Tensor& x = c.input(0);
        Tensor& out = c.output(0);
        out.resize(x.type(), x.shape());
        const int64_t n = x.count();
        switch (x.type()) {
            case ElementType::Float32: unaryLoop(op, x.data<float>(), out.data<float>(), n); return;
            case ElementType::Double: unaryLoop(op, x.data<double>(), out.data<double>(), n); return;
            case ElementType::Float16:
            case ElementType::BFloat16: {
                Tensor wide, result;
                const float* p = asFloat(x, wide);
                result.resize(ElementType::Float32, x.shape());
                unaryLoop(op, p, result.data<float>(), n);
                // Narrows once, back to the input's half type.
                convertElements(result.raw(), ElementType::Float32, out.raw(), x.type(), n);
                return;
            }
            default: break;
        }
        // For integers, ops such as sqrt or exp fail instead of truncating results.
        if (op != Unary::neg && op != Unary::abs && op != Unary::relu && op != Unary::sign)
            kernelFailure("element type " + elementTypeName(x.type()) + " is not supported here");
        dispatchNumeric(x.type(), [&](auto tag) {
            using T = decltype(tag);
            const T* p = x.data<T>();
            T* r = out.data<T>();
            // Integer neg and abs wrap through minus, so int8 -128 stays -128; for unsigned types
            // neg wraps (uint8 5 becomes 251) while abs and relu return the value unchanged.
            for (int64_t i = 0; i < n; ++i) {
                // sign yields -1, 0 or 1, and only 0 or 1 for unsigned types.
                if (op == Unary::sign) {
                    if constexpr (std::is_signed_v<T>)
                        r[i] = static_cast<T>(p[i] > 0 ? 1 : (p[i] < 0 ? -1 : 0));
                    else
                        r[i] = static_cast<T>(p[i] > 0 ? 1 : 0);
                } else if constexpr (std::is_signed_v<T>)
                    r[i] = op == Unary::neg   ? minus(T(0), p[i])
                           : op == Unary::abs ? (p[i] < 0 ? minus(T(0), p[i]) : p[i])
                                              : (p[i] > 0 ? p[i] : T(0));
                else
                    r[i] = op == Unary::neg ? minus(T(0), p[i]) : p[i];
            }
        });
    };
}

KernelFunction makeClip(const NodeInfo& info) {
    // Before opset 11 the bounds come from attributes, read once here with infinite defaults; from
    // opset 11 they come from optional inputs 1 and 2 at run time.
    const bool fromAttributes = info.opset < 11;
    const float attributeMin = info.attributes.number("min", -std::numeric_limits<float>::infinity());
    const float attributeMax = info.attributes.number("max", std::numeric_limits<float>::infinity());
    return [=](KernelContext& c) {
        const Tensor& x = c.input(0);
        Tensor& out = c.output(0);
        out.resize(x.type(), x.shape());
        Tensor wide, result;
        const bool half = isHalfType(x.type());
        // The comma operator widens x into wide before source binds to it, so half inputs are
        // clipped in float.
        const Tensor& source = half ? (asFloat(x, wide), wide) : x;
        // Results go straight to out unless they must be narrowed from result afterwards.
        Tensor& target = half ? result : out;
        if (half) result.resize(ElementType::Float32, x.shape());
        dispatchNumeric(source.type(), [&](auto tag) {
            using T = decltype(tag);
            // Bounds convert to the element type with saturation.
            T low = std::numeric_limits<T>::lowest();
            // The type's own limits mean no bound, so a missing side stays open.
            T high = std::numeric_limits<T>::max();
            if (fromAttributes) {
                convertElements(&attributeMin, ElementType::Float32, &low, source.type(), 1);
                convertElements(&attributeMax, ElementType::Float32, &high, source.type(), 1);
            } else {
                // An empty tensor counts as an absent bound; otherwise only its first element is
                // read.
                if (c.hasInput(1) && c.input(1).count() > 0)
                    convertElements(c.input(1).raw(), c.input(1).type(), &low, source.type(), 1);
                if (c.hasInput(2) && c.input(2).count() > 0)
                    convertElements(c.input(2).raw(), c.input(2).type(), &high, source.type(), 1);
            }
            const T* p = source.data<T>();
            T* r = target.data<T>();
            // NaN fails both comparisons and passes through; with low above high, every element
            // becomes one of the two bounds.
            for (int64_t i = 0; i < source.count(); ++i) r[i] = p[i] < low ? low : (p[i] > high ? high : p[i]);
        });
        // Narrows the float results back to the half type of x.
        if (half) convertElements(result.raw(), ElementType::Float32, out.raw(), x.type(), x.count());
    };
}

// Checks the target type once, when the node is built, so an unsupported target fails as a
// GraphError before any run.
KernelFunction makeCast(const NodeInfo& info) {
    // A missing to attribute reads as 0 and goes through the same check.
    auto to = static_cast<ElementType>(info.attributes.integer("to", 0));
    if (!isSupportedElementType(to))
        throw GraphError(GraphError::Kind::unsupportedType, "node '" + info.name + "' (Cast) converts to " +
                                                                elementTypeName(to) + ", which is not supported");
    return [to](KernelContext& c) {
        const Tensor& x = c.input(0);
        if (x.type() == to) {  // nothing to convert: the same elements
            c.output(0) = x;
            return;
        }
        Tensor& out = c.output(0);
        out.resize(to, x.shape());
        // Four-bit elements share bytes, so runs could not begin at every element; they and
        // strings convert in one call.
        const auto whole = [](ElementType type) { return type != ElementType::String && !isFourBitType(type); };
        if (!whole(x.type()) || !whole(to)) {
            convertElements(x.raw(), x.type(), out.raw(), to, x.count());
            return;
        }
        // Elements of whole bytes convert in independent runs over threads.
        const auto* source = static_cast<const std::byte*>(x.raw());
        auto* target = static_cast<std::byte*>(out.raw());
        // Byte offsets scale by each side's element size: for int32 to double, element 1000 starts
        // at byte 4000 in the source and at byte 8000 in the target.
        const size_t from = elementSize(x.type()), into = elementSize(to);
        parallelRange(x.count(), elementGrain, [&](int64_t first, int64_t last) {
            const auto start = static_cast<size_t>(first);
            convertElements(source + start * from, x.type(), target + start * into, to, last - first);
        });
    };
}

// Takes x where the condition byte is nonzero and y elsewhere, over the broadcast shape of all
// three inputs.
void whereKernel(KernelContext& c) {
    const Tensor& condition = c.input(0);
    if (condition.type() != ElementType::Bool) kernelFailure("Where needs a bool condition");
    const Tensor& x = c.input(1);
    const Tensor& y = c.input(2);
    if (x.type() != y.type()) kernelFailure("Where operands have different types");
    // Broadcasting applies pairwise: the condition with x, then that result with y.
    Shape shape = broadcastShapes(broadcastShapes(condition.shape(), x.shape()), y.shape());
    Tensor& out = c.output(0);
    out.resize(x.type(), shape);
    // Selection copies elements bitwise and never reads their values, so every type of a given
    // size is handled the same way.
    const size_t size = elementSize(x.type());
    // One set of steps per operand, condition first, then x and y, walked alongside the output.
    std::array<Shape, 3> strides{broadcastStrides(condition.shape(), shape), broadcastStrides(x.shape(), shape),
                                 broadcastStrides(y.shape(), shape)};
    const uint8_t* pc = condition.data<uint8_t>();
    const auto* px = static_cast<const std::byte*>(x.raw());
    const auto* py = static_cast<const std::byte*>(y.raw());
    auto* pr = static_cast<std::byte*>(out.raw());
    // Elements as whole words of their size where there is one (a select the
    // compiler keeps in registers), else as bytes.
    const auto select = [&]<class Word>(Word) {
        // Operands are read as unsigned words of the element's size, so a 4-byte float moves as a
        // uint32_t with its bits unchanged.
        const auto* wx = reinterpret_cast<const Word*>(px);
        const auto* wy = reinterpret_cast<const Word*>(py);
        auto* wr = reinterpret_cast<Word*>(pr);
        forEachRunInParallel<3>(
            shape, strides,
            [&](int64_t o, const std::array<int64_t, 3>& off, int64_t length, const std::array<int64_t, 3>& s) {
                // o is the run's first output element, off holds each operand's first element and
                // s their steps; the condition counts bytes, x and y count words.
                const uint8_t* cs = pc + off[0];
                const Word* xs = wx + off[1];
                const Word* ys = wy + off[2];
                Word* rs = wr + o;
                for (int64_t i = 0; i < length; ++i) {
                    const Word a = xs[i * s[1]], b = ys[i * s[2]];
                    rs[i] = cs[i * s[0]] ? a : b;
                }
            });
    };
    // Sizes of 1, 2, 4 or 8 bytes take the word path; any other size copies bytes.
    switch (size) {
        case 1: select(uint8_t{}); return;
        case 2: select(uint16_t{}); return;
        case 4: select(uint32_t{}); return;
        case 8: select(uint64_t{}); return;
        default: break;
    }
    forEachRunInParallel<3>(
        shape, strides,
        [&](int64_t o, const std::array<int64_t, 3>& off, int64_t length, const std::array<int64_t, 3>& s) {
            for (int64_t i = 0; i < length; ++i) {
                // Byte offsets are element offsets times size, computed in int64_t.
                const std::byte* source = pc[off[0] + i * s[0]] ? px + (off[1] + i * s[1]) * static_cast<int64_t>(size)
                                                                : py + (off[2] + i * s[2]) * static_cast<int64_t>(size);
                std::memcpy(pr + (o + i) * static_cast<int64_t>(size), source, size);
            }
        });
}

}  // namespace

// Each entry's factory receives the node's NodeInfo and returns its kernel; only Clip and Cast
// read it.
void registerElementwiseKernels(KernelRegistry& r) {
    r["Add"] = {[](const NodeInfo&) { return makeArithmetic(Arithmetic::add); }};
    r["Sub"] = {[](const NodeInfo&) { return makeArithmetic(Arithmetic::sub); }};
    r["Mul"] = {[](const NodeInfo&) { return makeArithmetic(Arithmetic::mul); }};
    r["Div"] = {[](const NodeInfo&) { return makeArithmetic(Arithmetic::div); }};
    r["Min"] = {[](const NodeInfo&) { return makeVariadic(Arithmetic::min); }};
    r["Max"] = {[](const NodeInfo&) { return makeVariadic(Arithmetic::max); }};
    r["Pow"] = {[](const NodeInfo&) -> KernelFunction {
        return [](KernelContext& c) { power(c.input(0), c.input(1), c.output(0)); };
    }};
    r["Equal"] = {[](const NodeInfo&) { return makeComparison(Comparison::equal); }};
    r["Less"] = {[](const NodeInfo&) { return makeComparison(Comparison::less); }};
    r["Greater"] = {[](const NodeInfo&) { return makeComparison(Comparison::greater); }};
    r["LessOrEqual"] = {[](const NodeInfo&) { return makeComparison(Comparison::lessOrEqual); }};
    r["GreaterOrEqual"] = {[](const NodeInfo&) { return makeComparison(Comparison::greaterOrEqual); }};
    r["And"] = {[](const NodeInfo&) { return makeLogic(true); }};
    r["Or"] = {[](const NodeInfo&) { return makeLogic(false); }};
    r["Not"] = {[](const NodeInfo&) -> KernelFunction {
        return [](KernelContext& c) {
            const Tensor& x = c.input(0);
            if (x.type() != ElementType::Bool) kernelFailure("Not needs a bool input");
            Tensor& out = c.output(0);
            out.resize(ElementType::Bool, x.shape());
            // Logical not maps 0 to 1 and any nonzero byte to 0.
            for (int64_t i = 0; i < x.count(); ++i) out.data<uint8_t>()[i] = !x.data<uint8_t>()[i];
        };
    }};
    r["Sqrt"] = {[](const NodeInfo&) { return makeUnary(Unary::sqrt); }};
    r["Exp"] = {[](const NodeInfo&) { return makeUnary(Unary::exp); }};
    r["Log"] = {[](const NodeInfo&) { return makeUnary(Unary::log); }};
    r["Neg"] = {[](const NodeInfo&) { return makeUnary(Unary::neg); }};
    r["Abs"] = {[](const NodeInfo&) { return makeUnary(Unary::abs); }};
    r["Erf"] = {[](const NodeInfo&) { return makeUnary(Unary::erf); }};
    r["Reciprocal"] = {[](const NodeInfo&) { return makeUnary(Unary::reciprocal); }};
    r["Relu"] = {[](const NodeInfo&) { return makeUnary(Unary::relu); }};
    r["Sigmoid"] = {[](const NodeInfo&) { return makeUnary(Unary::sigmoid); }};
    r["Tanh"] = {[](const NodeInfo&) { return makeUnary(Unary::tanh); }};
    r["Sin"] = {[](const NodeInfo&) { return makeUnary(Unary::sin); }};
    r["Cos"] = {[](const NodeInfo&) { return makeUnary(Unary::cos); }};
    r["Floor"] = {[](const NodeInfo&) { return makeUnary(Unary::floor); }};
    r["Ceil"] = {[](const NodeInfo&) { return makeUnary(Unary::ceil); }};
    r["Round"] = {[](const NodeInfo&) { return makeUnary(Unary::round); }};
    r["Sign"] = {[](const NodeInfo&) { return makeUnary(Unary::sign); }};
    r["Clip"] = {makeClip};
    r["Cast"] = {makeCast, true};
    r["Where"] = {[](const NodeInfo&) -> KernelFunction { return whereKernel; }};
}

}  // namespace onnxgraph

// Float Add, Sub, Mul and Div work a vector at a time along runs where each
// operand is contiguous or repeats one value. Every broadcast form must give
// exactly what one scalar operation per element gives, special values
// included, for runs that end in a partial vector.
#include "Platform/ONNX/Detail/OperandContext.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace onnxgraph;

namespace {

Tensor valuesTensor(Shape shape, std::mt19937& generator) {
    Tensor tensor(ElementType::Float32, std::move(shape));
    std::normal_distribution<float> normal(0.0f, 3.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (int64_t i = 0; i < tensor.count(); ++i)
        tensor.data<float>()[i] = i % 11 == 4 ? specials[(i / 11) % 5] : normal(generator);
    return tensor;
}

// Element `index` of the result read through `operand`'s broadcast.
float broadcastElement(const Tensor& operand, const Shape& shape, int64_t index) {
    const Shape strides = broadcastStrides(operand.shape(), shape);
    int64_t offset = 0;
    for (size_t d = shape.size(); d-- > 0;) {
        offset += (index % shape[d]) * strides[d];
        index /= shape[d];
    }
    return operand.data<float>()[offset];
}

bool sameBits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); }

}  // namespace

TEST(BroadcastArithmetic, EveryBroadcastFormGivesTheScalarResultBitForBit) {
    const struct {
        Shape a, b;
    } forms[] = {
        {{3, 37}, {3, 37}},       // whole operands
        {{2, 5, 33}, {}},         // a scalar
        {{1}, {4, 17}},           // a scalar on the left
        {{3, 4, 37}, {37}},       // a bias row
        {{6, 37}, {6, 1}},        // a factor per row
        {{5, 1}, {5, 19}},        // a factor per row on the left
        {{2, 1, 21}, {1, 3, 1}},  // both broadcast
        {{4, 1}, {1, 1}},         // runs of one element
        {{0, 7}, {7}},            // empty
    };
    const struct {
        const char* op;
        std::function<float(float, float)> scalar;
    } ops[] = {{"Add", std::plus<float>()},
               {"Sub", std::minus<float>()},
               {"Mul", std::multiplies<float>()},
               {"Div", std::divides<float>()}};
    std::mt19937 generator(21);
    for (const auto& form : forms) {
        const Tensor a = valuesTensor(form.a, generator);
        const Tensor b = valuesTensor(form.b, generator);
        const Shape shape = broadcastShapes(form.a, form.b);
        for (const auto& op : ops) {
            SCOPED_TRACE(std::string(op.op) + " " + describeShape(form.a) + " " + describeShape(form.b));
            OperandContext context({&a, &b});
            standaloneKernel(op.op, 2, 1)(context);
            const Tensor& out = context.output(0);
            ASSERT_EQ(out.shape(), shape);
            for (int64_t i = 0; i < out.count(); ++i) {
                const float x = broadcastElement(a, shape, i), y = broadcastElement(b, shape, i);
                ASSERT_TRUE(sameBits(out.data<float>()[i], op.scalar(x, y)))
                    << "element " << i << ": " << x << " and " << y << " gave " << out.data<float>()[i];
            }
        }
    }
}

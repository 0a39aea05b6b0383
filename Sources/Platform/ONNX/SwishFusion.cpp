#include "Platform/ONNX/Detail/FusionPasses.h"
#include "Platform/ONNX/Detail/GraphFusion.h"

namespace onnxgraph {

void fuseSwish(GraphEdit& edit) {
    for (int s = 0; s < edit.nodeCount(); ++s) {
        const auto& sigmoid = edit.node(s);
        if (edit.taken(s) || sigmoid.op_type() != "Sigmoid" || !sigmoid.domain().empty() || sigmoid.input_size() != 1 ||
            sigmoid.output_size() != 1)
            continue;
        const std::string& x = sigmoid.input(0);
        const int m = edit.soleReader(sigmoid.output(0));
        if (m < 0 || edit.taken(m)) continue;
        const auto& mul = edit.node(m);
        if (mul.op_type() != "Mul" || !mul.domain().empty() || mul.input_size() != 2 || mul.output_size() != 1)
            continue;
        // The Mul's other factor: x itself (swish) or another value the
        // gate scales (a gated linear unit's halves).
        const std::string& other = mul.input(0) == sigmoid.output(0) ? mul.input(1) : mul.input(0);
        if (other.empty() || other == sigmoid.output(0)) continue;
        onnx::NodeProto swish;
        swish.set_op_type(fusedSwishOperator);
        swish.set_name(mul.name().empty() ? sigmoid.name() : mul.name());
        swish.add_input(x);
        if (other != x) swish.add_input(other);
        swish.add_output(mul.output(0));
        // After the Mul's other factor, which the Mul reads.
        edit.merge({s, m}, std::move(swish));
    }
}

}  // namespace onnxgraph

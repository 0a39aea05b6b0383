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
        const bool pairs = (mul.input(0) == x && mul.input(1) == sigmoid.output(0)) ||
                           (mul.input(1) == x && mul.input(0) == sigmoid.output(0));
        if (!pairs) continue;
        onnx::NodeProto swish;
        swish.set_op_type(fusedSwishOperator);
        swish.set_name(mul.name().empty() ? sigmoid.name() : mul.name());
        swish.add_input(x);
        swish.add_output(mul.output(0));
        edit.merge({s, m}, std::move(swish));
    }
}

}  // namespace onnxgraph

#pragma once

// The merging passes prepareGraphNodes runs, in this order, each over a
// fresh GraphEdit of the graph.

#include "Platform/ONNX/Detail/GraphEdit.h"

namespace onnxgraph {

// MatMul and Gemm with the transposes feeding and following them, a bias
// vector added to every row and an activation, into one fusedProductOperator.
void fuseProducts(GraphEdit& edit);
// x -> Sigmoid -> Mul(x, sigmoid) into one fusedSwishOperator.
void fuseSwish(GraphEdit& edit);

}  // namespace onnxgraph

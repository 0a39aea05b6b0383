#pragma once

// The operator inventory of a parsed model. Private to the interpreter.

#include "Platform/ONNX/OperatorInventory.h"

namespace onnx {
class ModelProto;
}

namespace onnxgraph {

OperatorInventory inventoryOf(const onnx::ModelProto& model);

// Throws MissingOperatorsError naming every operator of `model` the
// interpreter lacks, if there is any.
void refuseMissingOperators(const onnx::ModelProto& model);

}  // namespace onnxgraph

#pragma once

// Reading a graph file with its weights going straight where they stay: the
// raw bytes of the main graph's initializers are read from the file directly
// into their tensors' storage, and only the rest of the model (nodes, names,
// small tensors) is kept as serialized bytes for the protobuf parser. The
// weights are copied once, from the page cache into their tensors, instead
// of into the parser's strings first.

#include "Platform/ONNX/Tensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace onnxgraph {

struct ModelFileSplit {
    std::string structure;  // a serialized model, without the bytes taken out below
    // The main graph's initializers read from the file, by name. Those
    // missing kept their bytes in `structure` (an unusual field order, type
    // or size, which the parser's path then reports).
    std::unordered_map<std::string, Tensor> initializers;
};

// Reads the `size` bytes of the open file from its current position. Returns
// nothing when the bytes are not laid out as a model the split understands
// (the caller parses the file whole instead, which reports what is wrong);
// no length in the file can make it allocate more than the file holds.
// Throws GraphError invalidModel naming `path` when reading fails.
std::optional<ModelFileSplit> splitModelFile(int descriptor, uint64_t size, const std::string& path);

}  // namespace onnxgraph

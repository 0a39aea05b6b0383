#pragma once

// Reading a graph file with its weights going straight where they stay: the
// raw bytes of the main graph's initializers are read from the file directly
// into their tensors' storage, and only the rest of the model (nodes, names,
// small tensors) is kept as serialized bytes for the protobuf parser. The
// weights are copied once, from the page cache into their tensors, instead
// of into the parser's strings first.

#include "Platform/ONNX/Tensor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace onnx {
class ModelProto;
}

namespace onnxgraph {

struct ModelFileSplit {
    std::string structure;  // a serialized model, without the bytes taken out below
    // The main graph's initializers read from the file, by name. Those
    // missing kept their bytes in `structure` (an unusual field order, type
    // or size, which the parser's path then reports).
    std::unordered_map<std::string, Tensor> initializers;
    // Those of them read in place in a mapping of the file (see
    // ModelFileReading::lendWeights).
    std::vector<Tensor> lent;

    // Once the graph is planned: the weights it still reads get bytes of
    // their own, and the mapping goes with the last tensor that held it, so
    // nothing of a loaded graph reads the file (which may change under it).
    void keepLentBytes();
};

// What names the file a graph was read from as it was then: a file replaced
// or written since has another identity.
struct ModelFileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNanoseconds = 0, changedNanoseconds = 0;
    bool operator==(const ModelFileIdentity&) const = default;
};

struct ModelFileReading {
    // Without it the raw bytes of the main graph's initializers are passed
    // over and kept nowhere (for reading a model's structure alone).
    bool keepWeights = true;
    // Weights of one-byte elements, and others whose place in the file suits
    // their elements' alignment, are read where they lie in a read-only
    // mapping of the file instead of copied: their pages are read only if
    // something reads them. Off, everything is copied.
    bool lendWeights = false;
    // Filled with the identity of the file as it was opened and read.
    ModelFileIdentity* identity = nullptr;
};

// Reads the `size` bytes of the open file from its current position. Returns
// nothing when the bytes are not laid out as a model the split understands
// (the caller parses the file whole instead, which reports what is wrong);
// no length in the file can make it allocate more than the file holds.
// Throws GraphError invalidModel naming `path` when reading fails.
// Without `keepWeights` the raw bytes of those initializers are passed over
// and kept nowhere (for reading a model's structure alone).
std::optional<ModelFileSplit> splitModelFile(int descriptor, uint64_t size, const std::string& path,
                                             bool keepWeights = true, const uint8_t* mapped = nullptr,
                                             std::shared_ptr<const void> mapping = nullptr);

// Parses the graph file at `path` into `model`, reading it once. Returns the
// split when the file was split (the model then lacks the bytes of the
// initializers the split read, or skipped without `keepWeights`), nothing
// when it was parsed whole. Throws GraphError invalidModel naming the file
// when it cannot be read, is empty, larger than 2 GB or not a graph.
std::optional<ModelFileSplit> readModelFile(const std::filesystem::path& path, onnx::ModelProto& model,
                                            const ModelFileReading& reading = {});

}  // namespace onnxgraph

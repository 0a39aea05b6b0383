#pragma once

// The free space a graph's prepared copy (GraphLoadOptions::
// preparedWeightsFile) must leave on its volume.
//
// The copy's size is known before it is written (header, table and the
// forms' blocks). It is written only when the free bytes its folder's volume
// has, less that size, are at least the headroom; otherwise none is kept,
// the room is told, and the graph runs from the forms its load made, as
// without a copy. A copy that stood there and was of no use to the load
// (stale, foreign or damaged) is removed either way: a fresh one replaces
// it, or nothing does. A free-space figure that cannot be read (none, or
// below zero) does not stop the copy.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace onnxgraph {

// A copy that was not written for want of room.
struct PreparedWeightsNotKept {
    std::filesystem::path file;  // where it would have gone
    uint64_t copyBytes = 0;      // its size
    int64_t freeBytes = 0;       // what its volume had free
    uint64_t headroomBytes = 0;  // what had to stay free after it
};

struct PreparedWeightsRoom {
    uint64_t headroomBytes = 0;
    // The bytes free to the user on the volume holding a folder; none when
    // they cannot be read.
    std::function<std::optional<int64_t>(const std::filesystem::path& folder)> freeSpace;
    // Told on the loading thread, once the load has succeeded, of each copy
    // not written for want of room.
    std::function<void(const PreparedWeightsNotKept&)> notKept;
};

}  // namespace onnxgraph

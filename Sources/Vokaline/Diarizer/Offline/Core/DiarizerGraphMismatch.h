#pragma once

#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vokaline {

// A published speaker graph whose values are not what the offline stages
// read: found at load from the widths the graph declares, or at a prediction
// from the widths it gives, with the same description either way. It is an
// OfflineDiarizationError of the kind modelNotLoaded; besides its
// description it keeps the parts a caller needs to word it anew.
class DiarizerGraphMismatch : public OfflineDiarizationError {
public:
    // A graph value the stages read, by what it holds on its last axis.
    enum class Value {
        segmentationWindow,   // the segmentation's input `input_values`: samples per window
        segmentationClasses,  // its output `logits`: powerset classes per frame
        embeddingBands,       // the speaker embedding's input `feats`: filterbank bands
        embeddingValues,      // its output `embs`: values of one embedding
    };

    // The graph has no such value.
    static DiarizerGraphMismatch missing(const std::filesystem::path& graph, Value value);
    // The graph's value is `width` wide where the stages read expectedWidth(value).
    static DiarizerGraphMismatch mismatched(const std::filesystem::path& graph, Value value, int64_t width);

    // Throws mismatched unless `width` is the one the stages read.
    static void require(const std::filesystem::path& graph, Value value, int64_t width);

    static int64_t expectedWidth(Value value);
    // The value's name in the graph ("logits").
    static const char* graphName(Value value);
    static bool isInput(Value value);
    static bool isSegmentation(Value value);

    const std::filesystem::path& graph() const noexcept { return graph_; }
    Value value() const noexcept { return value_; }
    // None when the graph lacks the value.
    const std::optional<int64_t>& width() const noexcept { return width_; }

private:
    DiarizerGraphMismatch(const std::filesystem::path& graph, Value value, std::optional<int64_t> width);

    std::filesystem::path graph_;
    Value value_;
    std::optional<int64_t> width_;
};

}  // namespace vokaline

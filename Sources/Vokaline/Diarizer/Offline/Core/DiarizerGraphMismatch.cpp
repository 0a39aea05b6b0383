/*
 * Builds the error raised when a speaker graph's values do not match what the offline stages read.
 * The private constructor composes the description from the graph path, the value and its width.
 * The static helpers map each Value to its graph name, its direction, its graph kind and the width
 * the stages read. missing and mismatched are the two factories that call the constructor, and
 * require throws the second of them. Each switch breaks out for embeddingValues, so that value's
 * answer is the return after the switch.
 */
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"

#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"

#include <string>

namespace vokaline {

namespace {

using GraphValue = DiarizerGraphMismatch::Value;

// What the value holds and which stage reads it, in the description's words.
struct ValueReading {
    const char* holds;
    const char* reader;
};

// embeddingValues leaves the switch so that the return below serves it, as it does any value
// outside the four named cases.
ValueReading readingOf(GraphValue value) {
    switch (value) {
        case GraphValue::segmentationWindow: return {"samples per window", "the segmentation window"};
        case GraphValue::segmentationClasses: return {"classes per frame", "the powerset decoding"};
        case GraphValue::embeddingBands: return {"filterbank bands", "the speaker filterbank"};
        case GraphValue::embeddingValues: break;
    }
    return {"values", "the clustering"};
}

// With a width, the sentence names both widths. For example, a segmentation graph whose logits are
// 5 wide gives "Segmentation graph <path> has 5 classes per frame in `logits`; the powerset
// decoding reads 7". Without a width, it says the graph has no input or output of that name.
std::string mismatchDescription(const std::filesystem::path& graph, GraphValue value,
                                const std::optional<int64_t>& width) {
    const std::string name = std::string("`") + DiarizerGraphMismatch::graphName(value) + "`";
    const std::string subject =
        std::string(DiarizerGraphMismatch::isSegmentation(value) ? "Segmentation" : "Speaker-embedding") + " graph " +
        graph.string();
    // isInput picks the word: segmentationWindow and embeddingBands are inputs, and the other two
    // are outputs.
    if (!width) return subject + " has no " + (DiarizerGraphMismatch::isInput(value) ? "input " : "output ") + name;
    const ValueReading reading = readingOf(value);
    return subject + " has " + std::to_string(*width) + " " + reading.holds + " in " + name + "; " + reading.reader +
           " reads " + std::to_string(DiarizerGraphMismatch::expectedWidth(value));
}

}  // namespace

// The description is built twice with the same arguments: once behind the "Model not loaded: "
// prefix and once bare.
DiarizerGraphMismatch::DiarizerGraphMismatch(const std::filesystem::path& graph, Value value,
                                             std::optional<int64_t> width)
    : OfflineDiarizationError(Kind::modelNotLoaded, "Model not loaded: " + mismatchDescription(graph, value, width),
                              mismatchDescription(graph, value, width)),
      graph_(graph),
      value_(value),
      width_(width) {}

DiarizerGraphMismatch DiarizerGraphMismatch::missing(const std::filesystem::path& graph, Value value) {
    return {graph, value, std::nullopt};
}

DiarizerGraphMismatch DiarizerGraphMismatch::mismatched(const std::filesystem::path& graph, Value value,
                                                        int64_t width) {
    return {graph, value, width};
}

// Only exact equality passes: a width larger or smaller than expected throws, and a match returns
// with nothing done.
void DiarizerGraphMismatch::require(const std::filesystem::path& graph, Value value, int64_t width) {
    if (width != expectedWidth(value)) throw mismatched(graph, value, width);
}

// Three widths come from the exported graphs' constants; the embedding's values must equal
// PLDATransform's embeddingDimension.
int64_t DiarizerGraphMismatch::expectedWidth(GraphValue value) {
    switch (value) {
        case GraphValue::segmentationWindow: return ExportedDiarizerGraphs::segmentationWindowSamples;
        case GraphValue::segmentationClasses: return ExportedDiarizerGraphs::segmentationClassCount;
        case GraphValue::embeddingBands: return ExportedDiarizerGraphs::embeddingBandCount;
        case GraphValue::embeddingValues: break;
    }
    return PLDATransform::embeddingDimension;
}

const char* DiarizerGraphMismatch::graphName(GraphValue value) {
    switch (value) {
        case GraphValue::segmentationWindow: return "input_values";
        case GraphValue::segmentationClasses: return "logits";
        case GraphValue::embeddingBands: return "feats";
        case GraphValue::embeddingValues: break;
    }
    return "embs";
}

bool DiarizerGraphMismatch::isInput(GraphValue value) {
    return value == GraphValue::segmentationWindow || value == GraphValue::embeddingBands;
}

bool DiarizerGraphMismatch::isSegmentation(GraphValue value) {
    return value == GraphValue::segmentationWindow || value == GraphValue::segmentationClasses;
}

}  // namespace vokaline

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// A feature of one of the export's graphs, or a key of its config.json.
struct ParakeetExportPlace {
    enum class Kind { input, output, key };
    std::string file;  // "decoder_joint-model.onnx", "config.json"
    Kind kind = Kind::input;
    std::string name;  // "targets", "features_size"

    // "decoder_joint-model.onnx input 'targets'", "config.json features_size".
    std::string description() const;
};

// What is wrong with the recognizer's export, in parts a caller may word
// anew; description() is the English the package's errors carry. Which
// fields a reason fills is said beside it.
struct ParakeetExportFault {
    enum class Reason {
        // The graphs, against each other and against what decoding reads:
        featureMissing,  // `place` is not there
        rankMismatch,    // `place` has `shape`, decoding reads rank `expected`
        sizeOpen,        // `place` declares no fixed `dimension` (its `shape`)
        sizesDiffer,     // `place`'s `dimension` is `found`, `other`'s (a key: itself) is `expected`
        tokensDiffer,    // vocab.txt has `found` tokens with the blank; `place` gives `expected` logits,
                         // the token logits, the blank's and ParakeetExportModels::durationCount durations
        // vocab.txt and config.json (`place.file`):
        unreadable,               // `text` says why, in the system's words; `found` is its POSIX error number
        lineMalformed,            // line `found` is not "piece id"
        tooManyLines,             // more than `expected` lines
        blankMissing,             // no "<blk>" line
        blankNotLast,             // "<blk>" is on line `found` of `expected`
        idOutOfOrder,             // line `expected` + 1 has the id `found`
        notJSON,                  // not valid JSON
        notObject,                // not a JSON object
        notString,                // the key `place.name` is not a string
        notPositive,              // the key `place.name` is not a positive integer
        modelTypeUnsupported,     // the model type is `text`, not the token-and-duration transducer's
        featureCountUnsupported,  // features_size is `found`, the front end makes `expected`
        subsamplingUnsupported,   // subsampling_factor is `found`, the recognizer's frames are `expected`
    };
    // What a graph's dimension holds.
    enum class Dimension { featureCount, frameWidth, layerCount, stateWidth, logitCount };

    Reason reason = Reason::featureMissing;
    ParakeetExportPlace place;
    ParakeetExportPlace other;
    Dimension dimension = Dimension::featureCount;
    std::vector<int64_t> shape;
    int64_t found = 0;
    int64_t expected = 0;
    std::string text;

    std::string description() const;
};

// "frame width", "layer count", ...
const char* dimensionDescription(ParakeetExportFault::Dimension dimension);

}  // namespace vokaline

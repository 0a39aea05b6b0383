/*
 * Turns a ParakeetExportFault into the English its errors carry. Places are worded as a file plus
 * an input, output or key, and dimensions as short nouns. Each reason becomes one sentence built
 * from the fields that reason fills.
 */
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFault.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportVocabulary.h"

namespace vokaline {

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// A place with its dimension ("x.onnx input 'a' frame width"); a key alone.
std::string comparedSide(const ParakeetExportPlace& place, ParakeetExportFault::Dimension dimension) {
    // A key already names what it measures, so no dimension is added after it.
    if (place.kind == ParakeetExportPlace::Kind::key) return place.description();
    return place.description() + " " + dimensionDescription(dimension);
}

}  // namespace

std::string ParakeetExportPlace::description() const {
    switch (kind) {
        case Kind::input: return file + " input '" + name + "'";
        case Kind::output: return file + " output '" + name + "'";
        // Keys, and any value outside the listed kinds, are worded as the file followed by the
        // name.
        case Kind::key: break;
    }
    return file + " " + name;
}

const char* dimensionDescription(ParakeetExportFault::Dimension dimension) {
    using Dimension = ParakeetExportFault::Dimension;
    switch (dimension) {
        case Dimension::featureCount: return "feature count";
        case Dimension::frameWidth: return "frame width";
        case Dimension::layerCount: return "layer count";
        case Dimension::stateWidth: return "state width";
        // logitCount breaks to the shared return, so every path yields text, even a value outside
        // the enum.
        case Dimension::logitCount: break;
    }
    return "logit count";
}

std::string ParakeetExportFault::description() const {
    const std::string where = place.description();
    const std::string blank = inQuotes(ParakeetExportVocabulary::blankPiece);
    switch (reason) {
        case Reason::featureMissing: return where + " is missing, the recognizer needs it";
        case Reason::rankMismatch:
            return where + " has shape " + coreml::describeShape(shape) + ", the recognizer needs rank " +
                   std::to_string(expected);
        case Reason::sizeOpen:
            return where + " declares no fixed " + dimensionDescription(dimension) + " (shape " +
                   coreml::describeShape(shape) + ")";
        case Reason::sizesDiffer:
            return comparedSide(place, dimension) + " is " + std::to_string(found) + ", but " +
                   comparedSide(other, dimension) + " is " + std::to_string(expected);
        // Example with five durations: a vocabulary of 1025 pieces against 1031 logits reads "has
        // 1025 pieces with the blank, but … gives 1026 token outputs (1031 logits less 5
        // durations)".
        case Reason::tokensDiffer: {
            const int64_t durations = ParakeetExportModels::durationCount;
            return std::string(ParakeetExportVocabulary::fileName) + " has " + std::to_string(found) +
                   " pieces with the blank, but " + where + " gives " + std::to_string(expected - durations) +
                   " token outputs (" + std::to_string(expected) + " logits less " + std::to_string(durations) +
                   " durations)";
        }
        // The system's own message, kept as it came.
        case Reason::unreadable: return text;
        case Reason::lineMalformed: return "line " + std::to_string(found) + " is not \"piece id\"";
        case Reason::tooManyLines: return "more than " + std::to_string(expected) + " lines";
        case Reason::blankMissing: return "no " + blank + " line";
        case Reason::blankNotLast:
            return blank + " is on line " + std::to_string(found) + ", not on the last line (" +
                   std::to_string(expected) + ")";
        case Reason::idOutOfOrder:
            return "line " + std::to_string(expected + 1) + " has id " + std::to_string(found) + ", expected " +
                   std::to_string(expected);
        case Reason::notJSON: return "not valid JSON";
        case Reason::notObject: return "not a JSON object";
        case Reason::notString: return inQuotes(place.name) + " is not a string";
        case Reason::notPositive: return inQuotes(place.name) + " is not a positive integer";
        case Reason::modelTypeUnsupported:
            return "model type " + inQuotes(text) + " is not a token-and-duration transducer (\"nemo-conformer-tdt\")";
        case Reason::featureCountUnsupported:
            return "\"features_size\" is " + std::to_string(found) + ", the front end makes " +
                   std::to_string(expected);
        // The last reason also breaks to the final return, which covers any value outside the
        // enum.
        case Reason::subsamplingUnsupported: break;
    }
    return "\"subsampling_factor\" is " + std::to_string(found) + ", the recognizer's frames are " +
           std::to_string(expected);
}

}  // namespace vokaline

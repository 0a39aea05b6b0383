/*
 * Turns tensor shapes and data type values into text for error messages: bracketed via the CoreML
 * shape description, joined with a separator, or a decimal raw value.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"

#include "Platform/CoreML/MLModelDescription.h"

namespace vokaline {

std::string bracketedShape(const std::vector<int64_t>& shape) { return coreml::describeShape(shape); }

std::string joinedShape(const std::vector<int64_t>& shape, const char* separator) {
    std::string text;
    // The separator goes before every dimension but the first, so [1, 640, 2] gives "1x640x2" and
    // an empty shape gives "".
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? separator : "") + std::to_string(shape[i]);
    return text;
}

std::string rawTypeText(int32_t rawValue) { return std::to_string(rawValue); }

}  // namespace vokaline

#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace coreml {

// A failed model load or prediction. The message is complete English text
// naming the folder, feature or node concerned.
class MLModelError : public std::runtime_error {
public:
    enum class Code {
        // loading
        modelNotFound,        // the folder does not exist
        notAFolder,           // the path is not a folder
        compiledDataMissing,  // no "coremldata.bin"
        compiledDataInvalid,  // wrong magic, unknown format version, unreadable
        graphMissing,         // no "model.onnx"
        graphInvalid,         // truncated, garbage, cyclic or inconsistent graph
        unsupportedOperator,  // the graph uses a type (or form of a node) the interpreter lacks
        missingOperators,     // the graph uses operators the interpreter lacks (see missingOperators())
        externalDataInvalid,  // a weight's data file beside the graph is missing, outside its folder or too short
        metadataInvalid,      // "metadata.json" is malformed or names unknown features
        functionNotFound,     // the configuration names a function the folder does not have
        compilationFailed,    // the compiled folder could not be written
        // prediction
        featureMissing,        // a required input is absent
        featureTypeMismatch,   // an input of the wrong kind or data type
        featureShapeMismatch,  // an input of a shape the model does not accept
        outputBackingInvalid,  // a backing of the wrong shape, or for no output
        predictionFailed,      // the graph failed while running
        stateRequired,         // a stateful model predicted without a state
        stateMismatch,         // a state made for other state declarations
        stateBufferNotFound,   // a state has no buffer of that name
        // loading
        compiledForAnotherPlatform,  // the folder holds another platform's compiled program ("model.mil"), no graph
    };

    MLModelError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    MLModelError(Code code, const std::string& message, std::filesystem::path model)
        : std::runtime_error(message), code_(code), model_(std::move(model)) {}
    MLModelError(Code code, const std::string& message, std::vector<std::string> missingOperators,
                 std::filesystem::path graphFile)
        : std::runtime_error(message),
          code_(code),
          missingOperators_(std::move(missingOperators)),
          model_(std::move(graphFile)) {}
    Code code() const noexcept { return code_; }
    // The model folder or graph file that failed to load or run (with
    // missingOperators, the graph file); empty when the error names none.
    const std::filesystem::path& model() const noexcept { return model_; }
    // With missingOperators: every operator the graph uses that the
    // interpreter lacks, sorted, "Type" in the default domain and
    // "domain.Type" outside it, and the graph file that uses them.
    const std::vector<std::string>& missingOperators() const noexcept { return missingOperators_; }
    const std::filesystem::path& graphFile() const noexcept { return model_; }

private:
    Code code_;
    std::vector<std::string> missingOperators_;
    std::filesystem::path model_;
};

// Whether `error` refused a bundle compiled for another platform's runtime:
// what the hub serves, not damage, so fetching it again would change nothing.
inline bool isCompiledForAnotherPlatform(const std::exception& error) {
    const auto* modelError = dynamic_cast<const MLModelError*>(&error);
    return modelError && modelError->code() == MLModelError::Code::compiledForAnotherPlatform;
}

}  // namespace coreml

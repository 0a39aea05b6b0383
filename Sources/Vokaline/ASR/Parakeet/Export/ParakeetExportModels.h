#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportConfig.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportVocabulary.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vokaline {

// The recognizer's public ONNX export, loaded from a folder that holds its
// files under their public names: the encoder (int8 in one file, or float32
// with its weights beside it as external data), the fused prediction network
// and joint, vocab.txt and config.json. The graphs are read where they lie.
//
// Widths come from the graphs' declared shapes and are checked against each
// other and against the vocabulary before anything runs, and what the
// predictions give against them as they run. Copies share the
// loaded graphs. Log category "AsrModels".
struct ParakeetExportModels {
    enum class EncoderPrecision { int8, float32 };

    struct Options {
        EncoderPrecision encoderPrecision = EncoderPrecision::int8;
        coreml::MLModelConfiguration configuration = {};
    };

    static constexpr char int8EncoderFileName[] = "encoder-model.int8.onnx";
    static constexpr char float32EncoderFileName[] = "encoder-model.onnx";
    static constexpr char float32EncoderDataFileName[] = "encoder-model.onnx.data";
    static constexpr char decoderJointFileName[] = "decoder_joint-model.onnx";
    static constexpr int durationCount = 5;  // duration logits after the blank: 0 ... 4 frames

    // Features: "audio_signal" [B, features, T] and "length" in; "encoder"
    // [B, encoderWidth, T'] and "encoder_length" out.
    std::shared_ptr<coreml::MLModel> encoder;
    // Features under the export's own names: "encoder_outputs" [1, encoderWidth, 1],
    // "targets" [1, 1], "target_length" [1], "input_states_1"/"_2"
    // [stateLayers, 1, stateWidth] in; "outputs" (tokens, blank, durations),
    // "output_states_1"/"_2" out.
    std::shared_ptr<coreml::MLModel> decoderJoint;
    ParakeetExportConfig config;
    ParakeetExportVocabulary vocabulary;
    int encoderWidth = 0;  // values in one encoder frame
    int stateWidth = 0;    // values in one layer of the prediction network's state
    int stateLayers = 0;
    std::filesystem::path folder;  // where the files lie
    std::string encoderFile;       // the encoder's file name

    // The files a folder needs for `precision`, by their public names.
    static std::vector<std::string> requiredFileNames(EncoderPrecision precision);

    // Throws AsrModelsError: modelNotFound naming the first missing file;
    // configurationInvalid and vocabularyInvalid naming the file; shapeMismatch
    // naming both sides when a graph lacks a feature the decoding needs or its
    // widths disagree with the other graph's, the vocabulary's or the
    // configuration's. The runtime's MLModelError passes through unchanged for
    // a graph it cannot read or run.
    static ParakeetExportModels load(const std::filesystem::path& folder, const Options& options);
    static ParakeetExportModels load(const std::filesystem::path& folder);  // the default options

    // What a prediction gave, checked against the widths the load found:
    // the encoder's frames [B, encoderWidth, T'], and the joint's logits
    // (the vocabulary's tokens with the blank and the durations) and states
    // [stateLayers, 1, stateWidth]. Throws the load's AsrModelsError for the
    // same disagreement, so that a graph that declares one width and gives
    // another is refused as one that declares it.
    void checkEncoderOutput(const coreml::MLMultiArray& frames) const;
    void checkJointOutputs(const coreml::MLMultiArray& logits, const coreml::MLMultiArray& hidden,
                           const coreml::MLMultiArray& cell) const;
};

}  // namespace vokaline

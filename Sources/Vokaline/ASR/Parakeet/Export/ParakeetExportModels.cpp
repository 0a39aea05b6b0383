#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/Shared/AppLogger.h"

#include <optional>
#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

// The declared shape of one feature, as read from a loaded graph.
struct DeclaredFeature {
    std::string where;  // "decoder_joint-model.onnx input 'targets'"
    std::vector<int64_t> shape;
    std::vector<bool> fixed;  // whether each dimension is a fixed size
};

std::optional<DeclaredFeature> declaredFeature(const std::map<std::string, coreml::MLFeatureDescription>& features,
                                               const std::string& name, const std::string& where) {
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint) return std::nullopt;
    const coreml::MLMultiArrayConstraint& constraint = *found->second.multiArrayConstraint;
    DeclaredFeature feature{where, constraint.shape, {}};
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    const bool ranged = constraint.shapeConstraint.type == coreml::MLMultiArrayShapeConstraint::Type::range;
    for (size_t axis = 0; axis < feature.shape.size(); ++axis) {
        bool fixed = feature.shape[axis] > 0;
        if (ranged && axis < ranges.size()) fixed = ranges[axis].first == ranges[axis].second;
        feature.fixed.push_back(fixed);
    }
    return feature;
}

class GraphFeatures {
public:
    GraphFeatures(const coreml::MLModel& model, std::string file) : model_(model), file_(std::move(file)) {}

    // `rank` 0 accepts any rank but 0.
    DeclaredFeature input(const std::string& name, size_t rank) const {
        return require(model_.modelDescription().inputDescriptionsByName, name, "input", rank);
    }
    DeclaredFeature output(const std::string& name, size_t rank) const {
        return require(model_.modelDescription().outputDescriptionsByName, name, "output", rank);
    }

private:
    DeclaredFeature require(const std::map<std::string, coreml::MLFeatureDescription>& features,
                            const std::string& name, const std::string& kind, size_t rank) const {
        const std::string where = file_ + " " + kind + " '" + name + "'";
        auto feature = declaredFeature(features, name, where);
        if (!feature) throw AsrModelsError::shapeMismatch(where + " is missing, the recognizer needs it");
        if (rank == 0 ? feature->shape.empty() : feature->shape.size() != rank)
            throw AsrModelsError::shapeMismatch(where + " has shape " + coreml::describeShape(feature->shape) +
                                                ", the recognizer needs rank " + std::to_string(rank));
        return *feature;
    }

    const coreml::MLModel& model_;
    std::string file_;
};

// The fixed size of `axis`, or a shapeMismatch naming the feature.
int fixedSize(const DeclaredFeature& feature, size_t axis, const std::string& meaning) {
    if (!feature.fixed[axis] || feature.shape[axis] < 1 || feature.shape[axis] > (int64_t{1} << 30))
        throw AsrModelsError::shapeMismatch(feature.where + " declares no fixed " + meaning + " (shape " +
                                            coreml::describeShape(feature.shape) + ")");
    return static_cast<int>(feature.shape[axis]);
}

void requireEqual(int left, const std::string& leftSide, int right, const std::string& rightSide) {
    if (left != right)
        throw AsrModelsError::shapeMismatch(leftSide + " is " + std::to_string(left) + ", but " + rightSide + " is " +
                                            std::to_string(right));
}

// An open dimension of an output matches anything; a fixed one must agree.
void requireCompatible(const DeclaredFeature& feature, size_t axis, int size, const std::string& meaning,
                       const std::string& otherSide) {
    if (feature.fixed[axis])
        requireEqual(static_cast<int>(feature.shape[axis]), feature.where + " " + meaning, size, otherSide);
}

fs::path requiredFile(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / name;
    std::error_code error;
    if (!fs::exists(file, error)) throw AsrModelsError::modelNotFound(name, file);
    return file;
}

}  // namespace

std::vector<std::string> ParakeetExportModels::requiredFileNames(EncoderPrecision precision) {
    std::vector<std::string> names;
    if (precision == EncoderPrecision::int8) {
        names = {int8EncoderFileName};
    } else {
        names = {float32EncoderFileName, float32EncoderDataFileName};
    }
    names.insert(names.end(),
                 {decoderJointFileName, ParakeetExportVocabulary::fileName, ParakeetExportConfig::fileName});
    return names;
}

ParakeetExportModels ParakeetExportModels::load(const fs::path& folder, const Options& options) {
    const AppLogger logger("AsrModels");
    for (const std::string& name : requiredFileNames(options.encoderPrecision)) requiredFile(folder, name);
    const std::string encoderName =
        options.encoderPrecision == EncoderPrecision::int8 ? int8EncoderFileName : float32EncoderFileName;
    logger.info("Loading the recognizer export from " + folder.string() + " (" + encoderName + ")");

    ParakeetExportModels models;
    models.config = ParakeetExportConfig::read(folder / ParakeetExportConfig::fileName);
    models.vocabulary = ParakeetExportVocabulary::read(folder / ParakeetExportVocabulary::fileName);

    coreml::MLGraphFeatureNames encoderNames;
    encoderNames.outputs = {{"encoder", "outputs"}, {"encoder_length", "encoded_lengths"}};
    models.encoder = coreml::MLModel::loadGraphFile(folder / encoderName, encoderNames, options.configuration);
    models.decoderJoint = coreml::MLModel::loadGraphFile(folder / decoderJointFileName, {}, options.configuration);

    const GraphFeatures encoder(*models.encoder, encoderName);
    const GraphFeatures joint(*models.decoderJoint, decoderJointFileName);

    const DeclaredFeature signal = encoder.input("audio_signal", 3);
    encoder.input("length", 1);
    requireEqual(fixedSize(signal, 1, "feature count"), signal.where + " feature count", models.config.featuresSize,
                 std::string(ParakeetExportConfig::fileName) + " features_size");
    const DeclaredFeature frames = encoder.output("encoder", 3);
    encoder.output("encoder_length", 1);
    models.encoderWidth = fixedSize(frames, 1, "frame width");

    const DeclaredFeature frame = joint.input("encoder_outputs", 3);
    requireEqual(fixedSize(frame, 1, "frame width"), frame.where + " frame width", models.encoderWidth,
                 frames.where + " frame width");
    joint.input("targets", 2);
    joint.input("target_length", 1);
    const DeclaredFeature hidden = joint.input("input_states_1", 3);
    const DeclaredFeature cell = joint.input("input_states_2", 3);
    models.stateLayers = fixedSize(hidden, 0, "layer count");
    models.stateWidth = fixedSize(hidden, 2, "state width");
    requireEqual(fixedSize(cell, 0, "layer count"), cell.where + " layer count", models.stateLayers,
                 hidden.where + " layer count");
    requireEqual(fixedSize(cell, 2, "state width"), cell.where + " state width", models.stateWidth,
                 hidden.where + " state width");
    for (const char* name : {"output_states_1", "output_states_2"}) {
        const DeclaredFeature state = joint.output(name, 3);
        requireCompatible(state, 0, models.stateLayers, "layer count", hidden.where + " layer count");
        requireCompatible(state, 2, models.stateWidth, "state width", hidden.where + " state width");
    }
    const DeclaredFeature logits = joint.output("outputs", 0);  // the logits on the last axis
    const int tokens = models.vocabulary.blankId + 1;
    const int width = fixedSize(logits, logits.shape.size() - 1, "logit count");
    if (width != tokens + durationCount)
        throw AsrModelsError::vocabularyInvalid(
            folder / ParakeetExportVocabulary::fileName,
            std::to_string(tokens) + " tokens with the blank, but " + logits.where + " gives " + std::to_string(width) +
                " logits (tokens, blank and " + std::to_string(durationCount) +
                " durations: " + std::to_string(width - durationCount) + " tokens with the blank)");

    logger.info("Recognizer export loaded: " + std::to_string(tokens) + " tokens with the blank, frames of " +
                std::to_string(models.encoderWidth) + ", " + std::to_string(models.stateLayers) + " state layers of " +
                std::to_string(models.stateWidth));
    return models;
}

ParakeetExportModels ParakeetExportModels::load(const fs::path& folder) { return load(folder, Options{}); }

}  // namespace vokaline

/*
 * Loads the recognizer export from a folder and checks its graphs' declared shapes against each
 * other, the configuration and the vocabulary before anything runs. `load` first confirms every
 * required file exists, reads the configuration and vocabulary, and loads both graphs. It then
 * reads each needed feature through `GraphFeatures`, which requires the feature to be present with
 * the right rank. `fixedSize`, `requireEqual` and `requireCompatible` derive the widths and
 * compare them. Each disagreement becomes a `ParakeetExportFault` that names both sides and is
 * thrown as an `AsrModelsError`. The widths found are stored in the models, so
 * `checkEncoderOutput` and `checkJointOutputs` can hold later predictions to the same sizes.
 */
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <system_error>
#include <tuple>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

using Reason = ParakeetExportFault::Reason;
using Dimension = ParakeetExportFault::Dimension;
using ExportPlace = ParakeetExportPlace;

// The declared shape of one feature, as read from a loaded graph.
struct DeclaredFeature {
    // Names the file, the kind of place and the feature, so any fault built from this feature
    // points at it.
    ExportPlace place;
    std::vector<int64_t> shape;
    std::vector<bool> fixed;  // whether each dimension is a fixed size
};

// Gives nullopt when the feature is absent or is not a multi-array. By default an axis counts as
// fixed when its declared size is positive. Under a range constraint, the axis's range decides
// instead: a size of 1 declared with the range (1, 4000) is open, and only equal bounds make it
// fixed.
std::optional<DeclaredFeature> declaredFeature(const std::map<std::string, coreml::MLFeatureDescription>& features,
                                               const ExportPlace& place) {
    const auto found = features.find(place.name);
    if (found == features.end() || !found->second.multiArrayConstraint) return std::nullopt;
    const coreml::MLMultiArrayConstraint& constraint = *found->second.multiArrayConstraint;
    DeclaredFeature feature{place, constraint.shape, {}};
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    // A range constraint overrides the positive-size rule only for the axes it lists; axes past
    // the end of its list keep that rule.
    const bool ranged = constraint.shapeConstraint.type == coreml::MLMultiArrayShapeConstraint::Type::range;
    for (size_t axis = 0; axis < feature.shape.size(); ++axis) {
        bool fixed = feature.shape[axis] > 0;
        if (ranged && axis < ranges.size()) fixed = ranges[axis].first == ranges[axis].second;
        feature.fixed.push_back(fixed);
    }
    return feature;
}

// The common base of every graph fault: only the reason and the place are set, and the other
// fields keep their defaults.
ParakeetExportFault graphFault(Reason reason, const ExportPlace& place) {
    ParakeetExportFault fault;
    fault.reason = reason;
    fault.place = place;
    return fault;
}

// The fault of `place`'s `dimension` being `found` where `other`'s is `expected`.
ParakeetExportFault sizesDiffer(const ExportPlace& place, Dimension dimension, int64_t found, const ExportPlace& other,
                                int64_t expected) {
    // `found` is the size on `place`'s side and `expected` the size on `other`'s side. For
    // example, a joint declaring 512 where the encoder gives 1024 reports found 512 and expected
    // 1024.
    ParakeetExportFault differ = graphFault(Reason::sizesDiffer, place);
    differ.dimension = dimension;
    differ.found = found;
    differ.other = other;
    differ.expected = expected;
    return differ;
}

// `expected` carries the rank that was asked for; 0 there means any rank but 0 was accepted.
ParakeetExportFault rankMismatch(const ExportPlace& place, std::vector<int64_t> shape, size_t rank) {
    ParakeetExportFault mismatch = graphFault(Reason::rankMismatch, place);
    mismatch.shape = std::move(shape);
    mismatch.expected = static_cast<int64_t>(rank);
    return mismatch;
}

// Binds a loaded graph to its file name so that every lookup and fault names the file. It keeps a
// reference to the model, so the model must outlive it; in `load` the models are held by the
// shared pointers in `models`.
class GraphFeatures {
public:
    GraphFeatures(const coreml::MLModel& model, std::string file) : model_(model), file_(std::move(file)) {}

    // `rank` 0 accepts any rank but 0.
    DeclaredFeature input(const std::string& name, size_t rank) const {
        return require(model_.modelDescription().inputDescriptionsByName, {file_, ExportPlace::Kind::input, name},
                       rank);
    }
    DeclaredFeature output(const std::string& name, size_t rank) const {
        return require(model_.modelDescription().outputDescriptionsByName, {file_, ExportPlace::Kind::output, name},
                       rank);
    }

private:
    // A missing feature throws featureMissing, and a wrong rank throws rankMismatch carrying the
    // declared shape.
    static DeclaredFeature require(const std::map<std::string, coreml::MLFeatureDescription>& features,
                                   const ExportPlace& place, size_t rank) {
        auto feature = declaredFeature(features, place);
        if (!feature) throw AsrModelsError::shapeMismatch(graphFault(Reason::featureMissing, place));
        // With rank 0 only a shape with no axes is refused; otherwise the axis count must equal
        // `rank` exactly.
        if (rank == 0 ? feature->shape.empty() : feature->shape.size() != rank)
            throw AsrModelsError::shapeMismatch(rankMismatch(place, feature->shape, rank));
        return *feature;
    }

    const coreml::MLModel& model_;
    std::string file_;
};

// The fixed size of `axis`, or a shapeMismatch naming the feature.
int fixedSize(const DeclaredFeature& feature, size_t axis, Dimension dimension) {
    // Refuses open axes and sizes outside 1 to 2^30, so the cast to int below is exact. For
    // example, a fixed 1024 returns 1024, while a declared 0 or an axis with a range of sizes
    // throws sizeOpen with the whole shape.
    if (!feature.fixed[axis] || feature.shape[axis] < 1 || feature.shape[axis] > (int64_t{1} << 30)) {
        ParakeetExportFault open = graphFault(Reason::sizeOpen, feature.place);
        open.dimension = dimension;
        open.shape = feature.shape;
        throw AsrModelsError::shapeMismatch(open);
    }
    return static_cast<int>(feature.shape[axis]);
}

// `left` is reported as found on `leftSide` and `right` as expected from `rightSide`.
void requireEqual(int left, const ExportPlace& leftSide, int right, const ExportPlace& rightSide, Dimension dimension) {
    if (left != right) throw AsrModelsError::shapeMismatch(sizesDiffer(leftSide, dimension, left, rightSide, right));
}

// An open dimension of an output matches anything; a fixed one must agree.
void requireCompatible(const DeclaredFeature& feature, size_t axis, int size, Dimension dimension,
                       const ExportPlace& otherSide) {
    // An open axis is skipped without any check.
    if (feature.fixed[axis])
        requireEqual(static_cast<int>(feature.shape[axis]), feature.place, size, otherSide, dimension);
}

// The vocabulary's tokens against the logits of the joint's `place`.
void requireTokenLogits(const std::filesystem::path& vocabulary, int tokens, const ExportPlace& place, int64_t logits) {
    // The joint's logits are the tokens (the blank included) followed by `durationCount`
    // durations. For example, blankId 1024 gives 1025 tokens, so the logits must number 1030.
    if (logits == tokens + ParakeetExportModels::durationCount) return;
    ParakeetExportFault differ = graphFault(Reason::tokensDiffer, place);
    differ.found = tokens;
    differ.expected = logits;
    throw AsrModelsError::vocabularyInvalid(vocabulary, differ);
}

// `exists` with an error code returns false on any error, so a path that cannot be examined is
// also reported as modelNotFound.
fs::path requiredFile(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / name;
    std::error_code error;
    if (!fs::exists(file, error)) throw AsrModelsError::modelNotFound(name, file);
    return file;
}

}  // namespace

// The order is the order of the checks, so it decides which missing file is named first: the
// encoder file or files, then the joint, the vocabulary and the configuration.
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
    // Every file is checked before anything is read, so a folder missing several files fails on
    // the first name in this list.
    for (const std::string& name : requiredFileNames(options.encoderPrecision)) requiredFile(folder, name);
    const std::string encoderName =
        options.encoderPrecision == EncoderPrecision::int8 ? int8EncoderFileName : float32EncoderFileName;
    logger.info("Loading the recognizer export from " + folder.string() + " (" + encoderName + ")");

    ParakeetExportModels models;
    // The configuration and vocabulary are read before the graphs, so their errors surface before
    // any graph is loaded.
    models.config = ParakeetExportConfig::read(folder / ParakeetExportConfig::fileName);
    models.vocabulary = ParakeetExportVocabulary::read(folder / ParakeetExportVocabulary::fileName);

    coreml::MLGraphFeatureNames encoderNames;
    // The checks below and the header call the encoder outputs "encoder" and "encoder_length";
    // this mapping pairs those names with "outputs" and "encoded_lengths".
    encoderNames.outputs = {{"encoder", "outputs"}, {"encoder_length", "encoded_lengths"}};
    models.encoder = coreml::MLModel::loadGraphFile(folder / encoderName, encoderNames, options.configuration);
    // The joint gets no renaming, so its features are looked up under the export's own names.
    models.decoderJoint = coreml::MLModel::loadGraphFile(folder / decoderJointFileName, {}, options.configuration);

    const GraphFeatures encoder(*models.encoder, encoderName);
    const GraphFeatures joint(*models.decoderJoint, decoderJointFileName);

    const DeclaredFeature signal = encoder.input("audio_signal", 3);
    // "length" is checked only for presence and rank 1; its sizes are not used.
    encoder.input("length", 1);
    // The feature axis of the signal must be fixed and equal to "features_size" in the
    // configuration.
    requireEqual(fixedSize(signal, 1, Dimension::featureCount), signal.place, models.config.featuresSize,
                 {ParakeetExportConfig::fileName, ExportPlace::Kind::key, "features_size"}, Dimension::featureCount);
    const DeclaredFeature frames = encoder.output("encoder", 3);
    encoder.output("encoder_length", 1);
    // The encoder's frame width is taken from axis 1 of its output, and the joint's input is held
    // to it next.
    models.encoderWidth = fixedSize(frames, 1, Dimension::frameWidth);

    const DeclaredFeature frame = joint.input("encoder_outputs", 3);
    requireEqual(fixedSize(frame, 1, Dimension::frameWidth), frame.place, models.encoderWidth, frames.place,
                 Dimension::frameWidth);
    joint.input("targets", 2);
    joint.input("target_length", 1);
    const DeclaredFeature hidden = joint.input("input_states_1", 3);
    const DeclaredFeature cell = joint.input("input_states_2", 3);
    // The hidden state fixes the layer count (axis 0) and the state width (axis 2); the cell state
    // must declare the same.
    models.stateLayers = fixedSize(hidden, 0, Dimension::layerCount);
    models.stateWidth = fixedSize(hidden, 2, Dimension::stateWidth);
    requireEqual(fixedSize(cell, 0, Dimension::layerCount), cell.place, models.stateLayers, hidden.place,
                 Dimension::layerCount);
    requireEqual(fixedSize(cell, 2, Dimension::stateWidth), cell.place, models.stateWidth, hidden.place,
                 Dimension::stateWidth);
    // Output states may leave an axis open; only the axes they fix must match the input states.
    for (const char* name : {"output_states_1", "output_states_2"}) {
        const DeclaredFeature state = joint.output(name, 3);
        requireCompatible(state, 0, models.stateLayers, Dimension::layerCount, hidden.place);
        requireCompatible(state, 2, models.stateWidth, Dimension::stateWidth, hidden.place);
    }
    // Rank 0 accepts any nonzero rank, and only the last axis is checked.
    const DeclaredFeature logits = joint.output("outputs", 0);  // the logits on the last axis
    const int tokens = models.vocabulary.blankId + 1;
    requireTokenLogits(folder / ParakeetExportVocabulary::fileName, tokens, logits.place,
                       fixedSize(logits, logits.shape.size() - 1, Dimension::logitCount));
    // Set last; the check methods use the folder and encoder file name to name places in their
    // faults.
    models.folder = folder;
    models.encoderFile = encoderName;

    logger.info("Recognizer export loaded: " + std::to_string(tokens) + " tokens with the blank, frames of " +
                std::to_string(models.encoderWidth) + ", " + std::to_string(models.stateLayers) + " state layers of " +
                std::to_string(models.stateWidth));
    return models;
}

// The default options select the int8 encoder and a default configuration.
ParakeetExportModels ParakeetExportModels::load(const fs::path& folder) { return load(folder, Options{}); }

void ParakeetExportModels::checkEncoderOutput(const coreml::MLMultiArray& frames) const {
    const ExportPlace place{encoderFile, ExportPlace::Kind::output, "encoder"};
    if (frames.shape().size() != 3) throw AsrModelsError::shapeMismatch(rankMismatch(place, frames.shape(), 3));
    // The size is clamped before the cast so that a value beyond int still differs from the width
    // instead of wrapping: 2^40 becomes INT32_MAX.
    requireEqual(static_cast<int>(std::min<int64_t>(frames.shape()[1], INT32_MAX)), place, encoderWidth,
                 {decoderJointFileName, ExportPlace::Kind::input, "encoder_outputs"}, Dimension::frameWidth);
}

// The logits are compared by total element count, so any shape holding tokens + durations values
// passes. Each state must have rank 3 and match the load's layer count and width on axes 0 and 2.
void ParakeetExportModels::checkJointOutputs(const coreml::MLMultiArray& logits, const coreml::MLMultiArray& hidden,
                                             const coreml::MLMultiArray& cell) const {
    requireTokenLogits(folder / ParakeetExportVocabulary::fileName, vocabulary.blankId + 1,
                       {decoderJointFileName, ExportPlace::Kind::output, "outputs"}, logits.count());
    // Each output state is paired with the input it is fed back into, which names the expected
    // side of a fault.
    for (const auto& [state, name, input] : {std::tuple{&hidden, "output_states_1", "input_states_1"},
                                             std::tuple{&cell, "output_states_2", "input_states_2"}}) {
        const ExportPlace place{decoderJointFileName, ExportPlace::Kind::output, name};
        const ExportPlace fed{decoderJointFileName, ExportPlace::Kind::input, input};
        const auto& shape = state->shape();
        if (shape.size() != 3) throw AsrModelsError::shapeMismatch(rankMismatch(place, shape, 3));
        const auto size = [](int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT32_MAX)); };
        requireEqual(size(shape[0]), place, stateLayers, fed, Dimension::layerCount);
        requireEqual(size(shape[2]), place, stateWidth, fed, Dimension::stateWidth);
    }
}

}  // namespace vokaline

/*
 * Runs the g2pW classifier through Core ML to pick readings for polyphonic characters.
 * disambiguate takes the lock and tokenises the whole sequence once. For each target it then gets
 * the catalog's candidate label indices and calls runOnce with the shared encoding and that
 * character's token position. It keeps the candidate with the highest logit and maps it to its
 * bopomofo label. runOnce packs the four inputs as Int32 arrays, the sequences shaped {1,
 * maxLength} and the target position {1}, and returns the "logits" output flattened.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstring>
#include <limits>

namespace vokaline {

namespace {

using Shape = std::vector<std::int64_t>;

// The product of the dimensions must equal the number of values: shape {1, 512} needs exactly 512.
// An encoding whose length differs from maxLength is therefore refused here with shapeMismatch,
// before the model runs.
std::shared_ptr<coreml::MLMultiArray> int32Input(const Shape& shape, const std::vector<std::int32_t>& values) {
    std::int64_t product = 1;
    for (const auto size : shape) product *= size;
    if (product != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(product) +
                                                               " elements for shape " + coreml::describeShape(shape) +
                                                               ", got " + std::to_string(values.size()));
    auto array = std::make_shared<coreml::MLMultiArray>(shape, coreml::MLMultiArrayDataType::Int32);
    // The bytes are copied straight into the new Int32 buffer; an empty vector copies nothing.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

}  // namespace

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError(Kind::missingOutput, "g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError(Kind::shapeMismatch, "g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

MandarinG2pwModel::~MandarinG2pwModel() = default;

std::vector<float> MandarinG2pwModel::runOnce(const std::vector<std::int32_t>& inputIds,
                                              const std::vector<std::int32_t>& attentionMask,
                                              const std::vector<std::int32_t>& tokenTypeIds, int targetPosition) const {
    const Shape sequence = {1, maxLength_};
    const coreml::MLDictionaryFeatureProvider provider({
        {"input_ids", int32Input(sequence, inputIds)},
        {"attention_mask", int32Input(sequence, attentionMask)},
        {"token_type_ids", int32Input(sequence, tokenTypeIds)},
        {"target_position", int32Input({1}, {static_cast<std::int32_t>(targetPosition)})},
    });
    // Errors from the model runtime are not caught and reach the caller unchanged.
    const auto outputs = model_->prediction(provider);
    const auto logits = outputs->featureValue("logits");
    if (!logits || !logits->multiArrayValue()) throw InferenceError::missingOutput("logits");
    const auto& array = *logits->multiArrayValue();
    // The result has one score per element of the logits array, whatever its shape;
    // copyLogicalElements writes them in logical order, so a candidate's label index addresses its
    // score directly.
    std::vector<float> scores(static_cast<std::size_t>(array.count()));
    coreml::copyLogicalElements(array, scores.data());
    return scores;
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(std::span<const std::string_view> characters,
                                                           std::span<const int> targets) {
    // The lock covers the tokenising and every prediction of the call, so concurrent calls run one
    // after another.
    std::lock_guard lock(mutex_);
    std::map<int, std::string> chosen;
    // With no targets, nothing is tokenised and no prediction is made.
    if (targets.empty()) return chosen;
    const auto encoded = tokenizer_.encode(characters, maxLength_);
    for (const int position : targets) {
        // Skips a position outside the characters, or one the tokenizer gave no token position
        // because the text was cut at maxLength, so such targets are absent from the result.
        if (position < 0 || static_cast<std::size_t>(position) >= characters.size() ||
            static_cast<std::size_t>(position) >= encoded.tokenPositionForChar.size())
            continue;
        const std::vector<int>* candidates = catalog_.candidates(characters[static_cast<std::size_t>(position)]);
        // A character the catalog lists no candidates for gets no prediction and no entry.
        if (!candidates || candidates->empty()) continue;
        const std::vector<float> scores = runOnce(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds,
                                                  encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
        // Strict comparison keeps the earlier candidate on a tie. If every candidate index lies
        // outside the scores, the first candidate stays chosen. Example: candidates {7, 3} with
        // scores[7] = 1.2 and scores[3] = 2.5 choose 3.
        int choice = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (const int candidate : *candidates) {
            if (candidate < 0 || static_cast<std::size_t>(candidate) >= scores.size()) continue;
            if (scores[static_cast<std::size_t>(candidate)] > best) {
                best = scores[static_cast<std::size_t>(candidate)];
                choice = candidate;
            }
        }
        // A choice with no bopomofo label in the catalog leaves the position out of the result.
        if (const auto label = catalog_.bopomofo(choice)) chosen[position] = *label;
    }
    return chosen;
}

}  // namespace vokaline

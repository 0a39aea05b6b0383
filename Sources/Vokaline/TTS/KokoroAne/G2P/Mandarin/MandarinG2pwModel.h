#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coreml {
class MLModel;
}

namespace vokaline {

// Chooses the readings of polyphonic characters from context with the g2pW
// classifier: one prediction per character, the best-scoring label among those
// the catalog allows it. Calls run one at a time.
class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        enum class Kind { missingOutput, shapeMismatch };
        static InferenceError missingOutput(const std::string& name);
        static InferenceError shapeMismatch(const std::string& detail);
        Kind kind() const noexcept { return kind_; }

    private:
        InferenceError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    MandarinG2pwModel(std::shared_ptr<coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);
    ~MandarinG2pwModel();

    // Character position → chosen label, for each target the catalog lists
    // that lies within the tokenizer's length; the text is tokenised once.
    // Throws InferenceError or the model runtime's error unchanged.
    std::map<int, std::string> disambiguate(std::span<const std::string_view> characters, std::span<const int> targets);

    // One prediction: the scores of every label, flattened in logical order.
    std::vector<float> runOnce(const std::vector<std::int32_t>& inputIds,
                               const std::vector<std::int32_t>& attentionMask,
                               const std::vector<std::int32_t>& tokenTypeIds, int targetPosition) const;

    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
    int maxLength() const { return maxLength_; }

private:
    const std::shared_ptr<coreml::MLModel> model_;
    const MandarinBertTokenizer tokenizer_;
    const MandarinPolyphoneCatalog catalog_;
    const int maxLength_;
    std::mutex mutex_;  // held for a whole disambiguate
};

}  // namespace vokaline

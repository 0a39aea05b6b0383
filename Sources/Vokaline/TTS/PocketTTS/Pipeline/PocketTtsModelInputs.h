#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace coreml {
class MLMultiArray;
}

namespace vokaline {
struct PocketTtsConstantsBundle;
}

namespace vokaline::PocketTtsSynthesizer {

// The text-embedding rows of the token ids, each a fresh array of 1024 values.
// An id outside the table is clamped to its nearest row with a warning. Throws
// PocketTTSError::processingFailed when the table holds no full row.
std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids,
                                            const PocketTtsConstantsBundle& constants);

// The flow-LM's first sequence input without a previous latent: [1, 1, 32] quiet NaNs.
std::shared_ptr<coreml::MLMultiArray> createNaNSequence();
// [1, 1, 32] holding the first 32 values of a latent frame. Throws
// PocketTTSError::processingFailed for fewer than 32 values.
std::shared_ptr<coreml::MLMultiArray> createSequenceFromLatent(std::span<const float> latent);
// [32] holding the first 32 values of the BOS embedding. Throws
// PocketTTSError::processingFailed for fewer than 32 values.
std::shared_ptr<coreml::MLMultiArray> createBosEmbedding(std::span<const float> bosEmbedding);

}  // namespace vokaline::PocketTtsSynthesizer

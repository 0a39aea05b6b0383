#pragma once

#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <optional>
#include <vector>

namespace vokaline {

// The constants of one language pack, as the synthesizer uses them.
struct PocketTtsConstantsBundle {
    // The start-of-sequence latent: 32 values.
    std::vector<float> bosEmbedding;
    // One row of 1024 values per token id, row after row (a positive multiple of 1024 values).
    std::vector<float> textEmbedTable;
    SentencePieceTokenizer tokenizer;
    // 1024 values when the pack ships them; cloned voices need them to prefill.
    std::optional<std::vector<float>> bosBeforeVoice;
};

}  // namespace vokaline

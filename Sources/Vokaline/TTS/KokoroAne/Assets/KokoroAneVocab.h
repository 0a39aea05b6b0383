#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vokaline {

// The Kokoro phoneme vocabulary: one character (a grapheme cluster) to its
// token id. Keys are kept in Unicode form C, so a character's decomposed and
// precomposed spellings find the same entry. An immutable value.
class KokoroAneVocab {
public:
    explicit KokoroAneVocab(const TextMap<std::int32_t>& map);

    // Reads a JSON object of one-character names and integer ids; other members
    // are skipped. Throws KokoroAneError vocabMissing or vocabParseFailed, and
    // the platform's PosixError (unreadable, not a regular file, larger than the
    // speech-synthesis read limit) or DecodingError (not JSON) unchanged.
    static KokoroAneVocab load(const std::filesystem::path& file);

    // [bos] + the id of every known character in order + [eos]; characters the
    // map lacks are dropped. Throws KokoroAneError phonemeSequenceTooLong for
    // more than 510 characters.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    const TextMap<std::int32_t>& map() const { return map_; }

private:
    KokoroAneVocab() = default;

    TextMap<std::int32_t> map_;
};

}  // namespace vokaline

/*
 * Maps Nemotron chunk sizes to and from milliseconds, to their catalogue repo and to their hub
 * subfolder name.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"

namespace vokaline {

std::optional<NemotronChunkSize> nemotronChunkSize(int64_t rawValue) {
    // Only the three listed lengths match; 500 gives none.
    for (const NemotronChunkSize size : allNemotronChunkSizes)
        if (vokaline::rawValue(size) == rawValue) return size;
    return std::nullopt;
}

Repo repoFor(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only by a value cast from outside the enum, which falls back to the 2240 ms repo.
    return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace vokaline

#include "LorvaneCore/Library/TranscriptStore.h"

#include "Platform/PrivateFiles.h"

namespace lorvane {

void TranscriptStore::writeAtomically(std::string_view bytes, const std::filesystem::path& target, mode_t mode) {
    platform::writeFileAtomically(bytes, target, mode);
}

}  // namespace lorvane

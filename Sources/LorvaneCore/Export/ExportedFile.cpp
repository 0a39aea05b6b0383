#include "LorvaneCore/Export/ExportedFile.h"

#include "LorvaneCore/Library/TranscriptStore.h"

namespace lorvane {

void writeExportedFile(std::string_view bytes, const std::filesystem::path& destination) {
    TranscriptStore::writeAtomically(bytes, destination, 0666);
}

}  // namespace lorvane

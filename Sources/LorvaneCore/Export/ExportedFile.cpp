/*
 * Writes exported documents atomically, with mode 0666 before the umask applies.
 */
#include "LorvaneCore/Export/ExportedFile.h"

#include "Platform/Files/PrivateFiles.h"

namespace lorvane {

void writeExportedFile(std::string_view bytes, const std::filesystem::path& destination) {
    platform::writeFileAtomically(bytes, destination, 0666);
}

}  // namespace lorvane

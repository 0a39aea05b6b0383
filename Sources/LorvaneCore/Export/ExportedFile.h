#pragma once

#include <filesystem>
#include <string_view>

namespace lorvane {

// Writes an exported document: through a hidden temporary sibling renamed
// over `destination`, so a failure leaves an earlier file untouched. The file
// gets the ordinary mode of a new file (0666 narrowed by the umask): exports
// are the user's documents, unlike the engine's own private files. Throws
// platform::PosixError.
void writeExportedFile(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace lorvane

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// One file of an archive: its path inside the archive ("word/document.xml")
// and its bytes.
struct ZipEntry {
    std::string_view name;
    std::string_view bytes;
};

// Packs the entries, in order and deflated, into a ZIP archive held in memory.
// Gives none when the archive library fails at any step.
std::optional<std::string> zipInMemory(const std::vector<ZipEntry>& entries);

}  // namespace lorvane

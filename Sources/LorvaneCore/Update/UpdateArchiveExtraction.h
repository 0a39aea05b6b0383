#pragma once

#include <cstdint>
#include <filesystem>

namespace lorvane {

// Unpacks an update archive into `destination` (an existing, empty folder of
// ours) and nowhere else. A name that is empty, absolute or holds ".." is
// `extractionFailed` "недопустимый путь в архиве: <name>"; a symbolic-link
// entry is never created and is `invalidBundle` "архив содержит символическую
// ссылку". Files are made new (never through a link), 0755 when the entry is
// executable by its owner, else 0644; folders 0755. Past `maxUnpackedBytes`
// written in all it stops with `extractionFailed`; errors of the archive
// reader and of the disk are `extractionFailed` with their message. On
// failure the caller removes the destination.
void extractUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                          std::uint64_t maxUnpackedBytes);

}  // namespace lorvane

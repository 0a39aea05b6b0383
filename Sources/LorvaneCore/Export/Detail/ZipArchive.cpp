/*
 * Builds a ZIP archive with libzip entirely in memory. An empty buffer source is opened as an
 * archive, each entry is added as a deflated file, and closing the archive writes it into the
 * buffer, which readSource then copies out. An extra reference keeps the buffer alive across the
 * close. Every failing step releases what it holds and gives none.
 */
#include "LorvaneCore/Export/Detail/ZipArchive.h"

#include <zip.h>

namespace lorvane {
namespace {

// Reads the finished archive out of the buffer source that it was written to.
std::optional<std::string> readSource(zip_source_t* source) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Without a valid size the string cannot be sized up front, so a missing size counts as
    // failure.
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
    if (zip_source_open(source) != 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const zip_int64_t count = zip_source_read(source, bytes.data() + filled, bytes.size() - filled);
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    zip_source_close(source);
    // A read that stopped early would leave the archive incomplete, so it gives none rather than
    // truncated bytes.
    if (filled != bytes.size()) return std::nullopt;
    return bytes;
}

bool addEntries(zip_t* archive, const std::vector<ZipEntry>& entries) {
    for (const ZipEntry& entry : entries) {
        // The source points at the entry's bytes without taking ownership. The strings behind each
        // ZipEntry must therefore stay alive until zip_close, which reads them.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        if (data == nullptr) return false;
        const std::string name(entry.name);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source the archive did not accept still has to be freed here.
            zip_source_free(data);
            return false;
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
            // Here the source already belongs to the archive, and the caller's zip_discard
            // releases it.
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> zipInMemory(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) {
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(buffer);
        return std::nullopt;
    }
    // The archive releases its source on close; keep the buffer to read it back.
    zip_source_keep(buffer);
    if (!addEntries(archive, entries)) {
        zip_discard(archive);
        zip_source_free(buffer);
        return std::nullopt;
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(buffer);
        return std::nullopt;
    }
    std::optional<std::string> bytes = readSource(buffer);
    zip_source_free(buffer);
    return bytes;
}

}  // namespace lorvane

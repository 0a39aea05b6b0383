/*
 * Reads a ZIP archive held in a string into (name, contents) pairs with libzip, in archive order.
 * Problems are reported through gtest failures instead of exceptions, so the caller still gets
 * whatever entries could be read.
 */
#include "Export/ZipReading.h"

#include <zip.h>

#include <gtest/gtest.h>

namespace lorvane::testing {

std::vector<std::pair<std::string, std::string>> readZipEntries(const std::string& archive) {
    std::vector<std::pair<std::string, std::string>> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The trailing 0 tells libzip not to free the buffer, so `archive` must outlive the source.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    // ZIP_CHECKCONS asks libzip to check the archive's consistency as it opens, so a malformed
    // archive fails here.
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (zip == nullptr) {
        // A failed open leaves the source with the caller, so it is freed here. After a successful
        // open, zip_close frees it.
        if (source) zip_source_free(source);
        ADD_FAILURE() << "not a readable ZIP archive";
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat);
        // stat.size is the entry's uncompressed size, so the buffer fits the whole entry. The
        // check below fails the test on a short read.
        std::string contents(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr) {
            ADD_FAILURE() << "cannot open entry " << stat.name;
            // The entry is skipped, so the result then holds fewer pairs than the archive has
            // entries.
            continue;
        }
        const zip_int64_t read = zip_fread(file, contents.data(), contents.size());
        zip_fclose(file);
        EXPECT_EQ(read, static_cast<zip_int64_t>(contents.size()));
        entries.emplace_back(stat.name, contents);
    }
    zip_close(zip);
    return entries;
}

}  // namespace lorvane::testing

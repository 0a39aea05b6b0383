/*
 * Reads samples straight from a shared file mapping and deletes the backing file on cleanup.
 */
#include "Vokaline/Shared/DiskBackedAudioSampleSource.h"

namespace vokaline {

// The byte size is divided by 4 and truncated, so a trailing partial float is not counted.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<int64_t>(mappedData_->size() / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    copySampleRange(reinterpret_cast<const float*>(mappedData_->data()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    // The error_code overload keeps removal from throwing; a file already gone is ignored.
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace vokaline

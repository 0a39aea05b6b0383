#pragma once

#include "Platform/Files/MappedFile.h"
#include "Vokaline/Shared/AudioSampleSource.h"

#include <filesystem>
#include <memory>

namespace vokaline {

// Samples in a temporary file of raw little-endian 32-bit floats (mono, no
// header), mapped into memory. Copies share the mapping. The owner calls
// cleanup() when done, which deletes the file.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    static constexpr int floatStride = 4;

    DiskBackedAudioSampleSource(std::shared_ptr<const platform::MappedFile> mappedData, std::filesystem::path fileURL);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;
    // Deletes the temporary file; never fails.
    void cleanup() const;

private:
    std::shared_ptr<const platform::MappedFile> mappedData_;
    std::filesystem::path fileURL_;
    int64_t sampleCount_;
};

}  // namespace vokaline

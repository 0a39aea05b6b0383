#pragma once

#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSourceError.h"
#include "Vokaline/Shared/DiskBackedAudioSampleSource.h"

#include <cstdint>
#include <filesystem>

namespace platform {
class AudioFile;
class AudioFormatConverter;
}  // namespace platform

namespace vokaline {

// Makes disk-backed sample sources: the file is converted block by block into
// a temporary file of mono float samples ("vokaline-streaming-<UUID>.raw" in
// the temporary folder, mode 0600), which is then mapped. The whole recording
// is never held as one array.
class AudioSourceFactory {
public:
    struct DiskBackedSource {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds the whole operation took
    };

    AudioSourceFactory() = default;

    // Throws AudioSourceError. On failure no temporary file is left behind.
    DiskBackedSource makeDiskBackedSource(const std::filesystem::path& file, int targetSampleRate) const;

private:
    int64_t streamConvert(platform::AudioFile& audioFile, platform::AudioFormatConverter& converter, int handle) const;

    AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace vokaline

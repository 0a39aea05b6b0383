#pragma once

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include <filesystem>

namespace vokaline {

// The English Nemotron recognizer's configuration. Built in: the 2240 ms
// export (224 new mel frames, 233 in all).
struct NemotronStreamingConfig : NemotronModelShape {
    NemotronStreamingConfig();

    // Reads a "metadata.json" (at most 4 MiB). A key whose value is missing or
    // of another kind takes its default, which describes the 1120 ms export
    // (112 / 1120 / 9 / 121), not the built-in values. The read error
    // (platform::PosixError) and the parse error (platform::DecodingError)
    // pass unchanged; a top level other than an object fails with
    // ASRError.processingFailed("Invalid metadata.json format").
    static NemotronStreamingConfig fromMetadata(const std::filesystem::path& file);

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace vokaline

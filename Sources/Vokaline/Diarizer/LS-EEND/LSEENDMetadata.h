#pragma once

#include <cstdint>
#include <string>

namespace vokaline {

// The configuration an LS-EEND model carries in its metadata: every size of
// the features, the chunking and the recurrent state. Read from the JSON text
// of the model's "config" entry, whose keys may be spelled as the field names
// or in snake case ("chunk_size").
struct LSEENDMetadata {
    int64_t chunkSize = 0;           // output frames per model call
    float frameDurationSeconds = 0;  // seconds per output frame
    int64_t maxSpeakers = 0;         // speaker columns kept from "probs"
    int64_t sampleRate = 0;          // of the audio the features come from
    int64_t maxNspks = 0;            // decoder slots of the decoder's key-value state
    int64_t hopLength = 0;           // samples
    int64_t winLength = 0;           // samples
    int64_t nMels = 0;               // mel bands per feature frame
    int64_t contextSize = 0;         // feature frames of context on each side
    int64_t subsampling = 0;         // feature frames per output frame
    int64_t convDelay = 0;           // leading output frames of a stream that are warm-up
    int64_t nUnits = 0;              // model width
    int64_t nHeads = 0;              // attention heads
    int64_t encNLayers = 0;
    int64_t decNLayers = 0;
    int64_t convKernelSize = 0;  // length of the encoder's convolution cache

    // Decodes the JSON text; all sixteen keys are required and an integer
    // field must hold a whole number. Throws platform::DecodingError naming
    // the key (in its field spelling) or the malformed text.
    static LSEENDMetadata decode(const std::string& jsonText);

    // Throws LSEENDError::initializationFailed "Invalid model metadata: <key>
    // must be <rule>, got <value>" for sizes below their minimum, queue
    // contexts that would be negative, a frame duration that is not a
    // positive finite number, or a derived size (the front end's, the state
    // arrays', the queues') beyond 64 bits; the sizes the mel front end takes
    // and the diarizer reports (maxSpeakers) must also fit an int.
    void validate() const;

    // The smallest power of two >= winLength (1 for 1).
    int64_t nFFT() const;
    // Feature frames one model call reads.
    int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    int64_t headDim() const { return nUnits / nHeads; }

    friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
};

// A snake-case JSON key in field spelling: "enc_n_layers" → "encNLayers".
// Keys without "_" stay as they are; leading and trailing underscores are kept.
std::string convertFromSnakeCase(const std::string& key);

}  // namespace vokaline

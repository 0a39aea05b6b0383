#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsHalfBuffer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace coreml {
class MLMultiArray;
class MLState;
}  // namespace coreml

namespace vokaline {

struct PocketTtsVoiceCacheSnapshot;

// Runs the stateful flow-LM for one session: the key/value cache lives in a
// model state ("k_cache<i>", "v_cache<i>": Float16, 512 positions of 1024
// values, position outermost) that the engine clears, restores from a
// snapshot, prefills with conditioning and advances one frame at a time.
// Calls run one at a time; predictions run on the calling thread.
class PocketTtsStateEngine {
public:
    // A copy of the whole cache: per layer the key and value buffers as half
    // precision bit patterns in logical order, and the position they belong to.
    using HalfBuffer = PocketTtsHalfBuffer;
    struct Fp16Snapshot {
        std::vector<HalfBuffer> kBuffers;
        std::vector<HalfBuffer> vBuffers;
        float position = 0;
    };

    struct GeneratedFrame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0;
    };

    // A state buffer or model output the engine cannot use. The description
    // renders the case with its payload:
    // stateBufferMismatch(name: "k_cache0", expected: 524288, actual: 262144).
    class StateError : public std::runtime_error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }
        // The counts of stateBufferMismatch (0 for the other cases).
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

    private:
        StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual);

        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    // Makes the state from the `generate` function; position 0.
    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

    // Cache positions filled so far.
    float position() const;

    // Every buffer cleared, position 0. A failed write leaves the buffers
    // before it cleared and the position as it was.
    void resetToZero();
    // The snapshot's buffers written into the state, then its position.
    void reset(const Fp16Snapshot& snapshot);
    Fp16Snapshot captureSnapshot();

    // Runs `prefill` over `tokenCount` vectors of 1024 values in batches of at
    // most 256 rows (rows beyond `flatConditioning` stay zero). Refuses
    // conditioning that would take the position past 512 before any batch runs;
    // batches done before a failing one stay in the state and the position.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // Runs `generate` once from the previous latent and the noise (the first 32
    // values of each); the position advances by one on success. Refused at
    // position 512 or beyond.
    GeneratedFrame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    // A shipped voice's float32 caches as a snapshot: keys and values of every
    // layer in half precision, zero past the voice's rows, at the first layer's
    // offset. Throws PocketTTSError::processingFailed for a snapshot that does
    // not fit the model.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);
    // Dense row-major strides for the shape (an empty shape is).
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name);
    HalfBuffer readStateBuffer(const std::string& name);

    mutable std::mutex mutex_;
    PocketTtsStateModels models_;
    std::shared_ptr<coreml::MLState> state_;
    std::int64_t layers_;
    float position_ = 0;
    // Model inputs, refilled for every call (the runtime keeps none of them).
    std::shared_ptr<coreml::MLMultiArray> sequence_, noise_, framePosition_, validLength_, prefillPosition_;
    // Rows of a batch the caller's array does not fill whole; made on first use.
    std::shared_ptr<coreml::MLMultiArray> paddedConditioning_;
};

}  // namespace vokaline

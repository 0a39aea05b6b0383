/*
 * Keeps a flow-LM's key/value cache inside a Core ML model state and moves data between that state
 * and the caller. Snapshots travel as Float16 bit patterns: fp16Snapshot converts a shipped
 * voice's float32 layer caches, reset writes a snapshot into the state, captureSnapshot reads one
 * back, and resetToZero clears it. prefill and generateFrame fill reusable input arrays for the
 * prefill and generate functions, which share the one state, and each advances position_, the
 * count of filled cache rows checked against kvCacheMaxLen. Buffers are copied with one memcpy
 * when dense row-major and through their strides otherwise.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t rowWidth = PocketTtsConstants::transformerDim;
// Halves per layer buffer: 512 positions × 1024 values = 524288, the count every state write is
// validated against.
constexpr std::int64_t bufferCount = PocketTtsConstants::kvCacheMaxLen * rowWidth;
// Upper bound on the rows one prefill call takes; longer conditioning is split into several calls.
constexpr std::int64_t batchRows = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::int64_t latentWidth = PocketTtsConstants::latentDim;

// These names must match the model's state buffer names; layer 0 gives "k_cache0" and "v_cache0".
std::string keyName(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

// The integer part of a position, without undefined conversions for odd values.
std::string integerText(float value) {
    char text[64];
    // Fixed notation with precision 0 on the truncated value: 12.7 gives "12" and -3.9 gives "-3",
    // while NaN or infinity print as text instead of going through an integer cast. 64 chars hold
    // the widest float in fixed form (39 digits plus sign).
    const auto result = std::to_chars(text, text + sizeof text, std::trunc(value), std::chars_format::fixed, 0);
    return std::string(text, result.ptr);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string stateErrorText(PocketTtsStateEngine::StateError::Kind kind, const std::string& name, std::int64_t expected,
                           std::int64_t actual) {
    using Kind = PocketTtsStateEngine::StateError::Kind;
    switch (kind) {
        case Kind::stateBufferMismatch:
            return "stateBufferMismatch(name: " + quoted(name) + ", expected: " + std::to_string(expected) +
                   ", actual: " + std::to_string(actual) + ")";
        case Kind::unsupportedStateLayout: return "unsupportedStateLayout(name: " + quoted(name) + ")";
        case Kind::missingOutput: return "missingOutput(" + quoted(name) + ")";
    }
    // Reached only for a Kind outside the enumerators; the message is then empty.
    return {};
}

// Checks the element type first, then the count.
void validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    if (buffer.dataType() != MLMultiArrayDataType::Float16) {
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    }
    // For writes the expected count is the source span's size, so a snapshot buffer of the wrong
    // length throws before any bytes are copied.
    if (buffer.count() != expectedCount) {
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
    }
}

// Calls `visit(logicalIndex, elementOffset)` over a four-dimensional buffer,
// last index fastest.
template <class Visitor>
void stridedVisit(const MLMultiArray& buffer, const std::string& name, Visitor&& visit) {
    const std::vector<std::int64_t>& shape = buffer.shape();
    const std::vector<std::int64_t>& strides = buffer.strides();
    // Only rank-4 buffers can be walked here; buffers of other ranks are accepted by the callers
    // only when they are dense.
    if (shape.size() != 4 || strides.size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    std::int64_t index = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2)
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) {
                    // index runs in logical row-major order while offset is in elements from the
                    // data pointer; with shape [1,1,512,1024] and a padded row stride of 2048,
                    // index 1024 lands at offset 2048.
                    visit(index++, i0 * strides[0] + i1 * strides[1] + i2 * strides[2] + i3 * strides[3]);
                }
}

// The first values of `values` (as many as fit), zeros after them.
void fillPrefix(MLMultiArray& array, std::span<const float> values) {
    // The data is treated as float, so callers pass only Float32 arrays. The whole array is
    // overwritten on each call, which keeps an earlier call's values from leaking into later
    // inputs.
    auto* data = static_cast<float*>(array.dataPointer());
    const auto capacity = static_cast<size_t>(array.count());
    const size_t count = std::min(values.size(), capacity);
    if (count > 0) std::memcpy(data, values.data(), count * sizeof(float));
    std::fill(data + count, data + capacity, 0.0f);
}

// Writes a scalar input such as a position or a valid length: the value first, zeros after it.
void fillPrefix(MLMultiArray& array, float value) { fillPrefix(array, std::span<const float>(&value, 1)); }

float firstElement(const MLMultiArray& array, const std::string& name) {
    if (array.count() < 1) throw PocketTTSError::processingFailed(name + " output is empty");
    // value() converts from whatever element type the output has.
    return static_cast<float>(array.value(0));
}

// The first `count` logical elements as floats, whatever the type and layout.
std::vector<float> firstFloats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<size_t>(count));
    // Dense Float32 and dense Float16 take bulk copies; any other type or layout falls back to
    // value(i) per element. The caller must have checked that the array holds at least `count`
    // elements.
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::Float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::Float16) {
        onnxgraph::halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), values.size());
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// 524288 halves: the first `floats.size()` converted, the rest zero. Only the
// converted rows are written; the zero tail is the allocator's.
PocketTtsStateEngine::HalfBuffer halfBuffer(std::span<const float> floats) {
    // floats.size() must not exceed bufferCount; fp16Snapshot keeps rows within kvCacheMaxLen, so
    // 100 rows convert 102400 halves and leave 421888 zero.
    PocketTtsStateEngine::HalfBuffer buffer(static_cast<size_t>(bufferCount));
    onnxgraph::floatToHalf(floats.data(), buffer.data(), floats.size());
    return buffer;
}

}  // namespace

// The runtime_error base is built first and reads `name` before name_ moves it out, so the message
// still carries the name.
PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual)
    : std::runtime_error(stateErrorText(kind, name, expected, actual)),
      kind_(kind),
      name_(std::move(name)),
      expected_(expected),
      actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return StateError(Kind::stateBufferMismatch, std::move(name), expected, actual);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    return StateError(Kind::unsupportedStateLayout, std::move(name), 0, 0);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    return StateError(Kind::missingOutput, std::move(name), 0, 0);
}

// models_ is declared before state_, so state_ is made from the already-moved models_. Each input
// array is allocated once here: the sequence as {1,1,32}, the noise as {1,32} and the scalars as
// {1}.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)),
      state_(models_.generate->makeState()),
      layers_(layers),
      sequence_(newFloat32Array({1, 1, latentWidth})),
      noise_(newFloat32Array({1, latentWidth})),
      framePosition_(newFloat32Array({1})),
      validLength_(newFloat32Array({1})),
      prefillPosition_(newFloat32Array({1})) {}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // One zero buffer serves every key and value write. A state whose buffers are not exactly
    // bufferCount halves throws stateBufferMismatch.
    const std::vector<std::uint16_t> zeros(static_cast<size_t>(bufferCount), 0);
    for (std::int64_t layer = 0; layer < layers_; ++layer) {
        writeStateBuffer(zeros, keyName(layer));
        writeStateBuffer(zeros, valueName(layer));
    }
    // The position is set only after every write has succeeded.
    position_ = 0;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<size_t>(layers_);
    // Extra snapshot buffers beyond layers_ are ignored; too few throws before anything is
    // written.
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
        throw PocketTTSError::processingFailed("snapshot holds " + std::to_string(snapshot.kBuffers.size()) +
                                               " key and " + std::to_string(snapshot.vBuffers.size()) +
                                               " value buffers, expected " + std::to_string(layers_) + " of each");
    }
    for (size_t layer = 0; layer < layers; ++layer) {
        writeStateBuffer(snapshot.kBuffers[layer], keyName(static_cast<std::int64_t>(layer)));
        writeStateBuffer(snapshot.vBuffers[layer], valueName(static_cast<std::int64_t>(layer)));
    }
    // A write failing partway leaves the earlier layers restored and the position unchanged.
    position_ = snapshot.position;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::int64_t layer = 0; layer < layers_; ++layer) {
        // Each copy takes the buffer's own element count; only the Float16 type is checked here.
        snapshot.kBuffers.push_back(readStateBuffer(keyName(layer)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(layer)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    // A token count of zero or less makes no model call and leaves the position unchanged.
    if (tokenCount < 1) return;
    // The negated <= also rejects a NaN position. The sum is taken in double so float rounding
    // cannot hide an overflow: position 300 with 256 tokens gives 556 > 512 and throws.
    if (!(static_cast<double>(position_) + static_cast<double>(tokenCount) <=
          static_cast<double>(PocketTtsConstants::kvCacheMaxLen))) {
        throw PocketTTSError::processingFailed(
            "conditioning of " + std::to_string(tokenCount) + " tokens from position " + integerText(position_) +
            " exceeds KV cache capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
    constexpr auto batchValues = static_cast<size_t>(batchRows * rowWidth);
    // Example: 300 tokens run as one batch of 256 rows, then one of 44.
    for (std::int64_t row = 0; row < tokenCount;) {
        const std::int64_t rows = std::min(tokenCount - row, batchRows);
        const auto offset = static_cast<size_t>(row * rowWidth);
        // These are the caller's values for this batch, clipped to what flatConditioning holds;
        // the span is empty once the offset passes its end.
        const std::span<const float> supplied =
            offset < flatConditioning.size()
                ? flatConditioning.subspan(
                      offset, std::min(flatConditioning.size() - offset, static_cast<size_t>(rows * rowWidth)))
                : std::span<const float>{};
        std::shared_ptr<MLMultiArray> conditioning;
        // Only a slice filling a full batch is wrapped without copying. A short last batch or
        // short caller data goes through the padded array: 44 rows give 45056 values followed by
        // zeros.
        if (supplied.size() == batchValues) {
            // A whole batch of the caller's values is read where it lies.
            conditioning = std::make_shared<MLMultiArray>(
                const_cast<float*>(supplied.data()), std::vector<std::int64_t>{1, batchRows, rowWidth},
                MLMultiArrayDataType::Float32, std::vector<std::int64_t>{batchRows * rowWidth, rowWidth, 1});
        } else {
            if (!paddedConditioning_) paddedConditioning_ = newFloat32Array({1, batchRows, rowWidth});
            fillPrefix(*paddedConditioning_, supplied);
            conditioning = paddedConditioning_;
        }
        // valid_len tells the model how many rows of the padded batch are real.
        fillPrefix(*validLength_, static_cast<float>(rows));
        // The position input is the cache position before this batch.
        fillPrefix(*prefillPosition_, position_);
        const coreml::MLDictionaryFeatureProvider input({
            {"conditioning", conditioning},
            {"valid_len", validLength_},
            {"position", prefillPosition_},
        });
        const auto output = models_.prefill->prediction(input, *state_, coreml::MLPredictionOptions{});
        const auto newPosition = multiArrayOutput(*output, "new_position");
        // The model's reported new_position wins; without that output the position advances by the
        // batch's rows, so 0 plus a 256-row batch gives 256.
        position_ = newPosition ? firstElement(*newPosition, "new_position") : position_ + static_cast<float>(rows);
        row += rows;
    }
}

PocketTtsStateEngine::GeneratedFrame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                         std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    // The negated form also refuses a NaN position. At position 512 the call throws before any
    // input is touched.
    if (!(position_ < static_cast<float>(PocketTtsConstants::kvCacheMaxLen))) {
        throw PocketTTSError::processingFailed("KV cache capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen) + " reached");
    }
    // Sequence and noise are cut or zero-padded to 32 values.
    fillPrefix(*sequence_, sequence);
    fillPrefix(*noise_, noise);
    fillPrefix(*framePosition_, position_);
    const coreml::MLDictionaryFeatureProvider input({
        {"sequence", sequence_},
        {"latent_init", noise_},
        {"position", framePosition_},
    });
    const auto output = models_.generate->prediction(input, *state_, coreml::MLPredictionOptions{});
    const auto latent = multiArrayOutput(*output, "latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    const auto eos = multiArrayOutput(*output, "is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    // Checked before firstFloats, which copies exactly latentWidth values.
    if (latent->count() < latentWidth) {
        throw PocketTTSError::processingFailed("latent_final has " + std::to_string(latent->count()) +
                                               " values, expected " + std::to_string(latentWidth));
    }
    GeneratedFrame frame{firstFloats(*latent, latentWidth), firstElement(*eos, "is_eos")};
    // The position advances only once both outputs have passed their checks.
    position_ += 1;
    return frame;
}

// Runs under the caller's lock on mutex_ and takes none itself.
void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    state_->withMultiArray(name, [&](MLMultiArray& buffer) {
        validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
        auto* data = static_cast<std::uint16_t*>(buffer.dataPointer());
        // A dense row-major buffer stores the snapshot's logical order directly, so one memcpy of
        // values.size() halves is exact.
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::memcpy(data, values.data(), values.size() * sizeof(std::uint16_t));
            return;
        }
        stridedVisit(buffer, name, [&](std::int64_t index, std::int64_t offset) {
            data[offset] = values[static_cast<size_t>(index)];
        });
    });
}

PocketTtsStateEngine::HalfBuffer PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    HalfBuffer values;
    state_->withMultiArray(name, [&](MLMultiArray& buffer) {
        // Passing buffer.count() as the expected count makes the count check pass always; only the
        // element type is enforced.
        validateBuffer(buffer, name, buffer.count());
        const auto* data = static_cast<const std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            values = HalfBuffer::copyOf(data, static_cast<size_t>(buffer.count()));
            return;
        }
        values = HalfBuffer(static_cast<size_t>(buffer.count()));
        stridedVisit(buffer, name, [&](std::int64_t index, std::int64_t offset) {
            values[static_cast<size_t>(index)] = data[offset];
        });
    });
    return values;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                      std::int64_t layers) {
    const auto layerCount = static_cast<std::int64_t>(snapshot.layers.size());
    // The count check comes first, so a snapshot with zero layers and layers 0 passes it and is
    // stopped by the next check.
    if (layerCount != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(layerCount) +
                                               " != model layer count " + std::to_string(layers));
    }
    if (layers < 1) throw PocketTTSError::processingFailed("voice snapshot needs at least one layer");
    const std::int64_t rows = snapshot.cacheSeqLen;
    // Negative lengths pass this bound and are left to the count check.
    if (rows > PocketTtsConstants::kvCacheMaxLen) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(rows) + " exceeds capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    }
    // Wrapping arithmetic: a negative length only has to fail the count check
    // below.
    const auto halfCount = static_cast<std::int64_t>(static_cast<std::uint64_t>(rows) * rowWidth);
    // Each layer holds key rows and then value rows. 100 rows give 102400 halves each and 204800
    // floats expected.
    const auto expected = static_cast<std::int64_t>(static_cast<std::uint64_t>(halfCount) * 2);

    Fp16Snapshot result;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const PocketTtsVoiceCacheSnapshot::LayerCache& cache = snapshot.layers[static_cast<size_t>(layer)];
        const auto count = static_cast<std::int64_t>(cache.cache.size());
        if (count != expected) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                                   std::to_string(count) + " floats, expected " +
                                                   std::to_string(expected));
        }
        // Every layer's offset is range-checked, but only the first layer's becomes the position.
        if (cache.offset < 0 || cache.offset > PocketTtsConstants::kvCacheMaxLen) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " offset " +
                                                   std::to_string(cache.offset) + " outside 0.." +
                                                   std::to_string(PocketTtsConstants::kvCacheMaxLen));
        }
        const std::span<const float> floats(cache.cache);
        // The first halfCount floats are keys and the rest are values; halfBuffer pads each to the
        // full buffer size.
        result.kBuffers.push_back(halfBuffer(floats.first(static_cast<size_t>(halfCount))));
        result.vBuffers.push_back(halfBuffer(floats.subspan(static_cast<size_t>(halfCount))));
    }
    // At least one layer was checked to exist, so front() has an element.
    result.position = static_cast<float>(snapshot.layers.front().offset);
    return result;
}

bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape,
                                        const std::vector<std::int64_t>& strides) {
    // Strides are checked from the last dimension, each against the product of the later
    // dimensions: shape [2,3,4] requires strides [12,4,1]. Dimensions of size 1 must match too.
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (size_t d = shape.size(); d-- > 0;) {
        if (strides[d] != expected) return false;
        expected *= shape[d];
    }
    return true;
}

}  // namespace vokaline

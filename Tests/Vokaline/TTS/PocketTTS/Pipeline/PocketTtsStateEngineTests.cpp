/*
 * These tests exercise PocketTtsStateEngine directly on fixture stateful models: batched prefill,
 * frame generation, snapshot reset and capture, and conversion of float voice caches into
 * half-precision buffers. Engine state is one key buffer and one value buffer per layer, each 512
 * rows of 1024 half values, plus a float position that prefill and generateFrame advance. Fixture
 * variants, chosen by folder name, change the state buffers' layout or type, or the shape of the
 * outputs. Each test checks either values read back through captureSnapshot or the exact error
 * text and kind.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/ONNX/Float16.h"
#include "Support/FailureText.h"
#include "TestPaths.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using lorvane::testing::failureOf;

namespace fs = std::filesystem;
using Engine = PocketTtsStateEngine;
using Halves = Engine::HalfBuffer;

// Layer count passed to every engine and to fp16Snapshot here; fixture models and snapshots are
// built for it.
constexpr std::int64_t layers = 6;
// Values in one layer's key or value buffer: 512 rows of 1024. The 512 is the capacity named in
// the error messages.
constexpr size_t bufferCount = 512 * 1024;

fs::path stateFolder(const std::string& variant = {}) {
    const fs::path root = fs::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "State";
    // An empty variant selects the main fixture model; any other name selects a folder under
    // Variants.
    return variant.empty() ? root / "pocket_state.mlmodelc" : root / "Variants" / (variant + ".mlmodelc");
}

std::shared_ptr<coreml::MLModel> function(const fs::path& folder, const std::string& name) {
    coreml::MLModelConfiguration configuration;
    // Selects which function of the compiled model folder is loaded.
    configuration.functionName = name;
    return coreml::MLModel::load(folder, configuration);
}

// Variants without a prefill function serve `generate` in both roles.
PocketTtsStateModels models(const std::string& variant = {}, bool hasPrefill = true) {
    const fs::path folder = stateFolder(variant);
    auto generate = function(folder, "generate");
    // When hasPrefill is false, both roles hold the same model object, so their prediction counts
    // are shared.
    return {hasPrefill ? function(folder, "prefill") : generate, generate};
}

// Rows of 1024 values: row r holds `value(r)` throughout.
std::vector<float> rowsOf(size_t rows, const std::function<float(size_t)>& value) {
    std::vector<float> flat(rows * 1024);
    // Element i belongs to row i / 1024; for example, element 2050 is in row 2.
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = value(i / 1024);
    return flat;
}

// Decodes half-precision bits to float so buffer contents compare as numbers.
float half(std::uint16_t bits) { return onnxgraph::halfToFloat(bits); }

// A snapshot whose buffers differ in every layer, kind and element.
Engine::Fp16Snapshot patternSnapshot(float position) {
    Engine::Fp16Snapshot snapshot;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        Halves keys(bufferCount), values(bufferCount);
        // Keys use index × 7 plus layer × 13 and values use index × 11 plus layer × 5, masked, so
        // buffers of different layers or kinds differ. A swapped, transposed or shifted copy
        // therefore fails the round trip.
        for (size_t i = 0; i < bufferCount; ++i) {
            keys[i] = static_cast<std::uint16_t>((i * 7 + static_cast<size_t>(layer) * 13) & 0x3BFF);
            values[i] = static_cast<std::uint16_t>((i * 11 + static_cast<size_t>(layer) * 5) & 0x3BFF);
        }
        snapshot.kBuffers.push_back(std::move(keys));
        snapshot.vBuffers.push_back(std::move(values));
    }
    snapshot.position = position;
    return snapshot;
}

TEST(PocketTtsStateEngine, PrefillWritesBatchesOf256RowsFromThePosition) {
    const PocketTtsStateModels pair = models();
    Engine engine(pair, layers);
    EXPECT_EQ(engine.position(), 0.0f);
    // An empty prefill of zero tokens runs no prediction at all.
    engine.prefill({}, 0);
    EXPECT_EQ(pair.prefill->predictionCount(), 0u);

    // 300 rows are sent as batches of at most 256: one batch of 256 at position 0 and one of 44 at
    // 256, giving two predictions and position 300.
    engine.prefill(rowsOf(300, [](size_t row) { return static_cast<float>(row + 1); }), 300);
    EXPECT_EQ(pair.prefill->predictionCount(), 2u);
    EXPECT_EQ(engine.position(), 300.0f);
    // Rows 256 and on came from the second batch at position 256; valid_len 44 stopped it at 300.
    const Engine::Fp16Snapshot state = engine.captureSnapshot();
    for (size_t row : {0u, 255u, 256u, 299u, 300u, 511u}) {
        const float expected = row < 300 ? static_cast<float>(row + 1) : 0.0f;
        EXPECT_EQ(half(state.kBuffers[5][row * 1024 + 17]), expected) << row;
        // The fixture stores each key row's value in the value buffer negated, so value rows read
        // back as -(row + 1) and unwritten rows as 0.
        EXPECT_EQ(half(state.vBuffers[0][row * 1024]), -expected) << row;
    }

    // A flat array shorter than its tokens leaves the remaining rows zero.
    engine.resetToZero();
    // 1536 floats cover row 0 fully and half of row 1 for 3 tokens. Values 0..511 of row 1 are 1,
    // value 512 onward and all of row 2 stay 0, while the position still advances by all 3 tokens.
    engine.prefill(std::vector<float>(1536, 1.0f), 3);
    const Halves keys = engine.captureSnapshot().kBuffers[0];
    EXPECT_EQ(half(keys[1024 + 511]), 1.0f);
    EXPECT_EQ(half(keys[1024 + 512]), 0.0f);
    EXPECT_EQ(half(keys[2 * 1024]), 0.0f);
    EXPECT_EQ(engine.position(), 3.0f);
}

TEST(PocketTtsStateEngine, PrefillWithoutNewPositionCountsItsRowsAndStopsAtTheCapacity) {
    Engine engine(models("noNewPosition"), layers);
    Engine::Fp16Snapshot start = patternSnapshot(10);
    engine.reset(start);
    // This variant reports no new position, so the engine adds the row count itself: 10 + 300 =
    // 310.
    engine.prefill(rowsOf(300, [](size_t) { return 0.5f; }), 300);
    EXPECT_EQ(engine.position(), 310.0f);

    const PocketTtsStateModels pair = models();
    Engine bounded(pair, layers);
    bounded.reset(start);
    bounded.prefill({}, 300);
    // 310 + 203 = 513 exceeds 512, so the request is refused before any prediction; the count
    // stays at the 2 from the 300-row prefill. 202 rows fits exactly and reaches 512.
    EXPECT_EQ(failureOf([&] { bounded.prefill({}, 203); }),
              "Processing failed: conditioning of 203 tokens from position 310 exceeds KV cache capacity 512");
    EXPECT_EQ(pair.prefill->predictionCount(), 2u);
    bounded.prefill({}, 202);
    EXPECT_EQ(bounded.position(), 512.0f);
    // At position 512, generating a frame is refused before the generate function is called.
    EXPECT_EQ(failureOf([&] { bounded.generateFrame(std::vector<float>(32), std::vector<float>(32)); }),
              "Processing failed: KV cache capacity 512 reached");
    EXPECT_EQ(pair.generate->predictionCount(), 0u);
}

TEST(PocketTtsStateEngine, FramesReadTheRestoredVoiceWhateverTheBufferLayout) {
    // Three rows of keys 1, 2 and 3 at offset 3: the model's history sum is 6 per value.
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 3;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        std::vector<float> cache = rowsOf(3, [](size_t row) { return static_cast<float>(row + 1); });
        const std::vector<float> valueRows = rowsOf(3, [](size_t) { return -4.0f; });
        cache.insert(cache.end(), valueRows.begin(), valueRows.end());
        voice.layers.push_back({std::move(cache), 3});
    }
    // The converted voice starts at position 3 (the layer offset), with key rows 1, 2 and 3 and
    // value rows of -4 in every layer.
    const Engine::Fp16Snapshot snapshot = Engine::fp16Snapshot(voice, layers);
    for (const char* variant : {"", "paddedStates", "permutedStates", "otherOutputTypes"}) {
        // The otherOutputTypes variant has no prefill function, so generate serves both roles.
        Engine engine(models(variant, variant != std::string("otherOutputTypes")), layers);
        engine.reset(snapshot);
        const Engine::GeneratedFrame frame =
            engine.generateFrame(std::vector<float>(32, 0.5f), std::vector<float>(40, 0.25f));
        // The expected latent of 6.75 is the history sum 6 plus the 0.5 input value plus the 0.25
        // noise value.
        EXPECT_EQ(frame.latent, std::vector<float>(32, 6.75f)) << variant;
        EXPECT_EQ(frame.eosLogit, 3.0f) << variant;  // the fixture reports the position it was given
        // One generated frame advances the position from 3 to 4.
        EXPECT_EQ(engine.position(), 4.0f) << variant;

        // The frame wrote the noise's sum (8) into row 3; everything else is the snapshot.
        const Engine::Fp16Snapshot after = engine.captureSnapshot();
        EXPECT_EQ(half(after.kBuffers[2][3 * 1024 + 9]), 8.0f) << variant;
        EXPECT_EQ(half(after.vBuffers[1][2 * 1024]), -4.0f) << variant;
        // Row 2 still holds the snapshot's key value 3; row 4 was never written and stays 0.
        EXPECT_EQ(half(after.kBuffers[4][2 * 1024 + 1023]), 3.0f) << variant;
        EXPECT_EQ(half(after.kBuffers[0][4 * 1024]), 0.0f) << variant;
    }
}

TEST(PocketTtsStateEngine, MissingOrShortFrameOutputsLeaveThePositionAlone) {
    // A missing output raises a StateError of kind missingOutput naming that output, and the frame
    // does not count toward the position.
    for (const auto& [variant, output] : {std::pair{"noLatent", "latent_final"}, std::pair{"noEos", "is_eos"}}) {
        Engine engine(models(variant, false), layers);
        try {
            engine.generateFrame(std::vector<float>(32), std::vector<float>(32));
            ADD_FAILURE() << variant;
        } catch (const Engine::StateError& error) {
            EXPECT_EQ(error.kind(), Engine::StateError::Kind::missingOutput);
            EXPECT_EQ(error.name(), output);
            EXPECT_EQ(std::string(error.what()), "missingOutput(\"" + std::string(output) + "\")");
        }
        EXPECT_EQ(engine.position(), 0.0f);
    }
    // Outputs that exist but are short or empty are refused with processing errors, again without
    // moving the position.
    const std::pair<const char*, const char*> refusals[] = {
        {"shortLatent", "Processing failed: latent_final has 31 values, expected 32"},
        {"emptyEos", "Processing failed: is_eos output is empty"},
    };
    for (const auto& [variant, message] : refusals) {
        Engine engine(models(variant, false), layers);
        EXPECT_EQ(failureOf([&] { engine.generateFrame(std::vector<float>(32), std::vector<float>(32)); }), message);
        EXPECT_EQ(engine.position(), 0.0f);
    }
}

TEST(PocketTtsStateEngine, SnapshotsRoundTripThroughContiguousAndStridedBuffers) {
    const Engine::Fp16Snapshot snapshot = patternSnapshot(42);
    for (const char* variant : {"", "paddedStates", "permutedStates"}) {
        Engine engine(models(variant), layers);
        engine.reset(snapshot);
        const Engine::Fp16Snapshot captured = engine.captureSnapshot();
        EXPECT_EQ(captured.kBuffers, snapshot.kBuffers) << variant;
        EXPECT_EQ(captured.vBuffers, snapshot.vBuffers) << variant;
        EXPECT_EQ(captured.position, 42.0f);

        // resetToZero clears every buffer in every layer and sets the position back to 0, whatever
        // the buffer layout.
        engine.resetToZero();
        const Engine::Fp16Snapshot cleared = engine.captureSnapshot();
        EXPECT_EQ(cleared.position, 0.0f);
        for (const Halves& buffer : cleared.kBuffers) EXPECT_EQ(buffer, Halves(bufferCount)) << variant;
        for (const Halves& buffer : cleared.vBuffers) EXPECT_EQ(buffer, Halves(bufferCount)) << variant;
    }
}

TEST(PocketTtsStateEngine, RefusesBuffersItCannotHold) {
    const auto stateError = [](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const Engine::StateError& error) {
            return error.what();
        }
        return "no state error";
    };
    const Engine::Fp16Snapshot snapshot = patternSnapshot(7);
    Engine float32(models("float32States", false), layers);
    // Buffers that are not in the half layout the engine handles are refused by name on both reset
    // and capture. A refused reset leaves the position at 0.
    EXPECT_EQ(stateError([&] { float32.reset(snapshot); }), "unsupportedStateLayout(name: \"k_cache0\")");
    EXPECT_EQ(stateError([&] { float32.captureSnapshot(); }), "unsupportedStateLayout(name: \"k_cache0\")");
    EXPECT_EQ(float32.position(), 0.0f);

    Engine flat(models("flatStates", false), layers);
    EXPECT_EQ(stateError([&] { flat.reset(snapshot); }), "unsupportedStateLayout(name: \"k_cache0\")");

    Engine shortStates(models("shortStates", false), layers);
    // The state holds half of the 524288 values each layer needs, and the mismatch is reported on
    // a full reset as well as on a zeroing reset.
    EXPECT_EQ(stateError([&] { shortStates.reset(snapshot); }),
              "stateBufferMismatch(name: \"k_cache0\", expected: 524288, actual: 262144)");
    EXPECT_EQ(stateError([&] { shortStates.resetToZero(); }),
              "stateBufferMismatch(name: \"k_cache0\", expected: 524288, actual: 262144)");

    Engine engine(models(), layers);
    Engine::Fp16Snapshot missingLayer = snapshot;
    // A snapshot with one value buffer fewer than key buffers is refused before any buffer is
    // written.
    missingLayer.vBuffers.pop_back();
    EXPECT_EQ(failureOf([&] { engine.reset(missingLayer); }),
              "Processing failed: snapshot holds 6 key and 5 value buffers, expected 6 of each");
}

TEST(PocketTtsStateEngine, ContiguityIsDenseRowMajorStrides) {
    struct Row {
        std::vector<std::int64_t> shape, strides;
        bool contiguous;
    };
    // A layout is contiguous when each stride equals the product of the later dimensions. For
    // example, shape 1×512×16×64 needs strides 524288, 1024, 64, 1. The cases cover permuted
    // strides, padded rows (1152 per row instead of 1024), a stride list shorter than the shape,
    // and an empty shape counted as contiguous.
    const Row rows[] = {
        {{1, 512, 16, 64}, {524288, 1024, 64, 1}, true},
        {{1, 512, 16, 64}, {524288, 64, 32768, 1}, false},
        {{1, 512, 16, 64}, {589824, 1152, 72, 1}, false},
        {{512, 1024}, {1024}, false},
        {{}, {}, true},
    };
    for (const Row& row : rows) EXPECT_EQ(Engine::isContiguous(row.shape, row.strides), row.contiguous);
}

// Each layer holds rows × 2048 floats: all key rows first, then all value rows, as the value check
// at index 512 × 1024 reads. Values are the index mod 97 plus the layer number, and each layer's
// offset is the given offset plus the layer number.
PocketTtsVoiceCacheSnapshot voiceOf(std::int64_t layerCount, std::int64_t rows, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = rows;
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        std::vector<float> cache(static_cast<size_t>(rows * 2048));
        for (size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(i % 97) + static_cast<float>(layer);
        voice.layers.push_back({std::move(cache), offset + layer});
    }
    return voice;
}

TEST(PocketTtsStateEngine, VoiceSnapshotsConvertToHalfPrecisionBuffers) {
    const Engine::Fp16Snapshot full = Engine::fp16Snapshot(voiceOf(layers, 512, 3), layers);
    ASSERT_EQ(full.kBuffers.size(), 6u);
    // The position is 3, layer 0's offset, even though the later layers' offsets run up to 8.
    EXPECT_EQ(full.position, 3.0f);
    EXPECT_EQ(half(full.kBuffers[2][96]), 96.0f + 2);
    // The value buffer's first element comes from float index 512 × 1024, the start of the value
    // half.
    EXPECT_EQ(half(full.vBuffers[2][0]), static_cast<float>((512 * 1024) % 97) + 2);

    // Zero rows give zeroed buffers, but the position still comes from the offset, here 125.
    const Engine::Fp16Snapshot empty = Engine::fp16Snapshot(voiceOf(layers, 0, 125), layers);
    EXPECT_EQ(empty.position, 125.0f);
    for (const Halves& buffer : empty.vBuffers) EXPECT_EQ(buffer, Halves(bufferCount));

    // Round to nearest even: 1 + 2^-11 lies halfway to the next half and goes down to 1.
    PocketTtsVoiceCacheSnapshot rounding = voiceOf(1, 1, 0);
    rounding.layers[0].cache[0] = 1.0f + 1.0f / 2048;
    // 65520 is past the largest finite half and rounds up to infinity, 0x7C00.
    rounding.layers[0].cache[1] = 65520.0f;
    const Engine::Fp16Snapshot rounded = Engine::fp16Snapshot(rounding, 1);
    EXPECT_EQ(rounded.kBuffers[0][0], 0x3C00);
    EXPECT_EQ(rounded.kBuffers[0][1], 0x7C00);

    PocketTtsVoiceCacheSnapshot shortLayer = voiceOf(layers, 1, 0);
    shortLayer.layers[1].cache.pop_back();
    const std::pair<PocketTtsVoiceCacheSnapshot, std::string> refusals[] = {
        {voiceOf(5, 1, 0), "voice snapshot layer count 5 != model layer count 6"},
        {voiceOf(layers, 513, 0), "voice snapshot seqLen 513 exceeds capacity 512"},
        {shortLayer, "voice snapshot layer 1 has 2047 floats, expected 2048"},
        {voiceOf(layers, 1, -1), "voice snapshot layer 0 offset -1 outside 0..512"},
        {voiceOf(layers, 1, 508), "voice snapshot layer 5 offset 513 outside 0..512"},
    };
    for (const auto& [voice, message] : refusals) {
        EXPECT_EQ(failureOf([&] { Engine::fp16Snapshot(voice, layers); }), "Processing failed: " + message);
    }
    // Zero layers is refused outright, before any layer is examined.
    EXPECT_EQ(failureOf([] { Engine::fp16Snapshot(PocketTtsVoiceCacheSnapshot{}, 0); }),
              "Processing failed: voice snapshot needs at least one layer");
}

TEST(PocketTtsStateEngine, VoiceSnapshotsMatchAWholeBufferConversionOnRandomBits) {
    // Random bit patterns (NaNs, infinities and subnormals among them) over a partial cache, checked
    // against converting into a buffer zeroed in full; freed blocks of ones come first, so a buffer
    // made from recycled memory shows up in its tail.
    std::mt19937 random(126);
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 125;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(125 * 2048);
        for (float& value : cache) {
            const std::uint32_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        }
        voice.layers.push_back({std::move(cache), 125});
    }
    // Allocating buffers filled with ones and freeing them makes it likely that the snapshot's
    // allocations reuse that memory. Any tail left unwritten would then show ones instead of
    // zeros.
    for (int round = 0; round < 4 * layers; ++round) {
        std::vector<std::uint16_t> ones(bufferCount, 0xFFFF);
        Halves used(bufferCount);
        std::memcpy(used.data(), ones.data(), bufferCount * sizeof(std::uint16_t));
    }
    const Engine::Fp16Snapshot snapshot = Engine::fp16Snapshot(voice, layers);
    // Only 125 rows of 1024 values per half are converted. The rest of each 512-row buffer must be
    // zero, as in the reference buffers zeroed in full.
    constexpr size_t halfCount = 125 * 1024;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const float* floats = voice.layers[static_cast<size_t>(layer)].cache.data();
        std::vector<std::uint16_t> keys(bufferCount, 0), values(bufferCount, 0);
        onnxgraph::floatToHalf(floats, keys.data(), halfCount);
        onnxgraph::floatToHalf(floats + halfCount, values.data(), halfCount);
        const Halves& k = snapshot.kBuffers[static_cast<size_t>(layer)];
        const Halves& v = snapshot.vBuffers[static_cast<size_t>(layer)];
        EXPECT_TRUE(std::equal(k.begin(), k.end(), keys.begin(), keys.end())) << layer;
        EXPECT_TRUE(std::equal(v.begin(), v.end(), values.begin(), values.end())) << layer;
    }
}

TEST(PocketTtsStateEngine, HalfBufferCopiesHoldEveryValueAroundBlocksOfZeros) {
    // Block edges (a page of values), a last block cut short and random bits,
    // copied after freed buffers of ones so that a skipped block that is not
    // zero shows.
    std::mt19937 random(7);
    const auto withValues = [](std::size_t count, std::vector<std::pair<std::size_t, std::uint16_t>> values) {
        std::vector<std::uint16_t> source(count, 0);
        for (const auto& [at, value] : values) source[at] = value;
        return source;
    };
    // The first 2048 values stay zero, so a whole zero block comes first; random bits follow over
    // three more blocks and a short tail of 5.
    std::vector<std::uint16_t> randomBits(3 * 2048 + 5);
    for (std::size_t i = 2048; i < randomBits.size(); ++i) randomBits[i] = static_cast<std::uint16_t>(random());
    const std::vector<std::pair<const char*, std::vector<std::uint16_t>>> cases = {
        {"all zero", std::vector<std::uint16_t>(bufferCount, 0)},
        {"first of a block", withValues(bufferCount, {{2048, 0x8000}})},
        {"last of a block", withValues(bufferCount, {{2047, 1}, {bufferCount - 1, 0x3C00}})},
        {"short last block", withValues(2048 + 3, {{2050, 0x7C01}})},
        {"one value", withValues(1, {{0, 0xFFFF}})},
        {"random after a zero block", randomBits},
    };
    for (const auto& [name, source] : cases) {
        // Buffers of the same size are filled with ones and freed before each copy, so a block the
        // copy skips without zeroing would show as ones.
        for (int round = 0; round < 8; ++round) {
            Halves used(source.size());
            std::fill(used.begin(), used.end(), std::uint16_t{0xFFFF});
        }
        const Halves copy = Halves::copyOf(source.data(), source.size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin(), source.end())) << name;
    }
}

}  // namespace
}  // namespace vokaline

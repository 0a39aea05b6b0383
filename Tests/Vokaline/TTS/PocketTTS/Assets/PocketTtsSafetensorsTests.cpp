/*
 * Checks how the loader reads safetensors voice files. Each test builds an image of three parts:
 * an eight-byte header length, a JSON header and a data section. It then passes the image to
 * voiceSnapshot or parseSafetensors. Defective images sit in one table, where each entry pairs a
 * builder with the LoadError the snapshot must throw. That error is a function of the built bytes,
 * because some messages quote the file size. VoiceImage lets a case start from well-formed layers
 * and then edit one header entry, so each case isolates a single defect.
 */
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Assets/LoadErrorPrinting.h"

#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vokaline {

namespace {

using LoadError = PocketTtsConstantsLoader::LoadError;
using Bytes = std::vector<std::uint8_t>;

// The largest signed 64-bit value. Cases expect it where the loader reports a header length or
// span end it cannot hold.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

template <class T>
std::string littleEndian(T value) {
    // Copies the value's in-memory bytes, so the string is little-endian only on a little-endian
    // host. For a std::uint64_t it is always eight bytes, the width of the length prefix.
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The declared length is given apart from the header text, so a case can claim more or fewer
// header bytes than follow. For example, image(3, "{}") is ten bytes long yet declares three
// header bytes.
Bytes image(std::uint64_t headerLength, const std::string& header, const std::string& data = {}) {
    const std::string all = littleEndian(headerLength) + header + data;
    return Bytes(all.begin(), all.end());
}

// A voice file under construction: tensors appended one after another, each
// declared with its span; the header can be edited before the bytes are taken.
struct VoiceImage {
    // Starts with only the metadata entry. An image built from this alone has no layer and is
    // refused with the "no ... cache entries" error.
    nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
    std::string data;

    // Offsets count from the start of the data section, using what has been appended so far, so
    // each span begins where the previous one ended. Reusing a name overwrites its header entry
    // but still appends the payload.
    void add(const std::string& name, const std::string& dtype, nlohmann::json shape, const std::string& payload) {
        header[name] = {{"dtype", dtype},
                        {"shape", std::move(shape)},
                        {"data_offsets", {data.size(), data.size() + payload.size()}}};
        data += payload;
    }
    // A layer with S rows whose every cache value is `value`, and its offset.
    void addLayer(const std::string& layer, std::int64_t rows, float value, std::int64_t offset) {
        // Each layer's cache is 2 × rows × 16 × 64 floats of four bytes. With the default two rows
        // that is 4096 floats, or 16384 bytes, followed by the layer's eight-byte offset.
        std::string cache;
        for (std::int64_t i = 0; i < 2 * rows * 16 * 64; ++i) cache += littleEndian(value);
        add("transformer.layers." + layer + ".self_attn/cache", "F32", {2, 1, rows, 16, 64}, cache);
        add("transformer.layers." + layer + ".self_attn/offset", "I64", {1}, littleEndian(offset));
    }
    // Returns a reference into the header, so a case can edit or erase fields in place. Asking for
    // an absent entry inserts a null one.
    nlohmann::json& entry(const std::string& layer, const std::string& kind) {
        return header["transformer.layers." + layer + ".self_attn/" + kind];
    }
    Bytes bytes() const {
        // The length prefix is the dumped text's true size, so only the edited fields make an
        // image defective.
        const std::string text = header.dump();
        return image(text.size(), text, data);
    }
};

VoiceImage voiceLayers(int count, std::int64_t rows = 2) {
    VoiceImage voice;
    // Layer n has every cache value n and offset 10 + n. A test can then tell from a value which
    // layer or spelling survived.
    for (int layer = 0; layer < count; ++layer) voice.addLayer(std::to_string(layer), rows, float(layer), 10 + layer);
    return voice;
}

// Returns the LoadError the snapshot throws, or nullopt when it loads. Any other exception type
// escapes and fails the test.
std::optional<LoadError> snapshotFailure(const Bytes& bytes) {
    try {
        PocketTtsConstantsLoader::voiceSnapshot(bytes, "alba");
    } catch (const LoadError& error) {
        return error;
    }
    return std::nullopt;
}

const std::string safetensorsErrorPrefix = "alba.safetensors: ";

// Every message the loader reports is prefixed with the file name it builds from the voice name
// "alba".
LoadError malformed(const std::string& message) { return LoadError::malformed(safetensorsErrorPrefix + message); }
LoadError invalidSize(const std::string& message, std::int64_t expected, std::int64_t actual) {
    return LoadError::invalidSize(safetensorsErrorPrefix + message, expected, actual);
}

struct DefectCase {
    const char* what;
    std::function<Bytes()> make;
    // A function of the image rather than a fixed error, because the overflow cases quote the
    // image's own size, which depends on the dumped header.
    std::function<LoadError(const Bytes&)> expected;
};

const std::vector<DefectCase>& defectCases() {
    // Adapts a fixed error to the expected-error signature by ignoring the bytes.
    const auto always = [](LoadError error) { return [error](const Bytes&) { return error; }; };
    const std::string cacheName = "transformer.layers.0.self_attn/cache";
    // Built once on first use. The two lambdas that need cacheName capture it by value, so it
    // outlives this call.
    static const std::vector<DefectCase> cases = {
        {"seven bytes", [] { return Bytes(7, 0); }, always(invalidSize("too small", 8, 7))},
        {"header length 2^63", [] { return image(1ull << 63, "{}"); },
         always(invalidSize("header length 9223372036854775808 exceeds Int.max", int64Max, 10))},
        {"header longer than the file", [] { return image(3, "{}"); }, always(invalidSize("header overflow", 10, 3))},
        {"top-level array", [] { return image(2, "[]"); }, always(malformed("header is not a JSON object"))},
        {"top-level scalar", [] { return image(1, "5"); },
         always(malformed("header JSON parse failed: top-level value is not an object or array"))},
        {"only metadata", [] { return VoiceImage().bytes(); },
         always(invalidSize("no transformer.layers.*.self_attn/cache entries", 1, 0))},
        {"entry without dtype",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache").erase("dtype");
             return voice.bytes();
         },
         always(malformed("malformed entry '" + cacheName + "'"))},
        {"three offsets",
         [] {
             VoiceImage voice = voiceLayers(1);
             // Three offsets instead of a begin/end pair make the whole entry malformed, not just
             // its offsets.
             voice.entry("0", "cache")["data_offsets"] = {0, 4, 8};
             return voice.bytes();
         },
         always(malformed("malformed entry '" + cacheName + "'"))},
        {"text in a shape",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["shape"] = {2, "x"};
             return voice.bytes();
         },
         always(malformed("bad shape for '" + cacheName + "'"))},
        {"boolean in a shape",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["shape"] = {true};
             return voice.bytes();
         },
         always(malformed("bad shape for '" + cacheName + "'"))},
        {"shape beyond 64 bits",
         [] {
             VoiceImage voice = voiceLayers(1);
             // 1e300 is a JSON number no 64-bit integer can hold, so the dimension is refused like
             // text or a boolean.
             voice.entry("0", "cache")["shape"] = {2, 1e300};
             return voice.bytes();
         },
         always(malformed("bad shape for '" + cacheName + "'"))},
        {"reversed span",
         [] {
             VoiceImage voice = voiceLayers(1);
             // A begin of 10 after an end of 4 is reported as a size error carrying both ends, not
             // as malformed offsets.
             voice.entry("0", "cache")["data_offsets"] = {10, 4};
             return voice.bytes();
         },
         always(invalidSize("negative span for '" + cacheName + "'", 10, 4))},
        {"negative begin",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["data_offsets"] = {-8, 4};
             return voice.bytes();
         },
         always(malformed("bad offsets for '" + cacheName + "'"))},
        {"boolean offset",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["data_offsets"] = {false, 4};
             return voice.bytes();
         },
         always(malformed("bad offsets for '" + cacheName + "'"))},
        {"offset beyond 64 bits",
         [] {
             VoiceImage voice = voiceLayers(1);
             // The largest unsigned 64-bit value cannot fit a signed 64-bit offset, so it is
             // refused as a bad offset.
             voice.entry("0", "cache")["data_offsets"] = {0, 18446744073709551615ull};
             return voice.bytes();
         },
         always(malformed("bad offsets for '" + cacheName + "'"))},
        {"span whose end overflows",
         [] {
             VoiceImage voice = voiceLayers(1);
             // Both ends fit in int64 and the span runs forward, yet its end lies far past the
             // file. The expected error gives the file size and int64Max as the end.
             voice.entry("0", "cache")["data_offsets"] = {int64Max - 4, int64Max};
             return voice.bytes();
         },
         [cacheName](const Bytes& bytes) {
             return invalidSize("tensor '" + cacheName + "' overflows file", std::int64_t(bytes.size()), int64Max);
         }},
        {"span past the end",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["data_offsets"] = {0, 16400};
             return voice.bytes();
         },
         [cacheName](const Bytes& bytes) {
             // One two-row layer's data is 16384 cache bytes plus 8 offset bytes, 16392 in all,
             // and it ends the image. The data section therefore starts 16392 bytes before the
             // end, so an end offset of 16400 lands 8 bytes past the file.
             const auto dataStart = std::int64_t(bytes.size()) - 16392;  // the data: cache and offset
             return invalidSize("tensor '" + cacheName + "' overflows file", std::int64_t(bytes.size()),
                                dataStart + 16400);
         }},
        {"layer gap",
         [] {
             VoiceImage voice = voiceLayers(2);
             // With layers 0, 1 and 3, index 2 is missing, so the error reports 2 expected and 3
             // found.
             voice.addLayer("3", 2, 3, 13);
             return voice.bytes();
         },
         always(invalidSize("layer indices not contiguous (gap at 2)", 2, 3))},
        {"negative layer",
         [] {
             VoiceImage voice = voiceLayers(1);
             // With indices -1 and 0, the lowest index must be 0. The gap is therefore at 0, with
             // -1 found.
             voice.addLayer("-1", 2, 3, 13);
             return voice.bytes();
         },
         always(invalidSize("layer indices not contiguous (gap at 0)", 0, -1))},
        {"offset missing for a layer",
         [] {
             VoiceImage voice = voiceLayers(2);
             // Layer 1 keeps its cache but loses its offset, and the error lists both index sets.
             voice.header.erase("transformer.layers.1.self_attn/offset");
             return voice.bytes();
         },
         always(malformed("cache/offset layer indices differ (caches: [0, 1], offsets: [0])"))},
        {"unexpected first shape",
         [] {
             VoiceImage voice = voiceLayers(1);
             // A first layer whose shape has four dimensions instead of five is refused by its
             // form alone.
             voice.entry("0", "cache")["shape"] = {2, 1, 2, 16};
             return voice.bytes();
         },
         always(malformed("unexpected cache shape [2, 1, 2, 16]"))},
        {"shape differs at layer 1",
         [] {
             VoiceImage voice = voiceLayers(1);
             // Layer 1 has three rows against layer 0's two. The first layer's shape is the one
             // the others are compared with.
             voice.addLayer("1", 3, 1, 11);
             return voice.bytes();
         },
         always(malformed("cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 2, 16, 64])"))},
        {"half-precision cache",
         [] {
             VoiceImage voice = voiceLayers(1);
             voice.entry("0", "cache")["dtype"] = "F16";
             return voice.bytes();
         },
         always(malformed("layer 0 cache dtype F16 (want F32)"))},
        {"scalar offset",
         [] {
             VoiceImage voice = voiceLayers(1);
             // An empty shape makes a scalar offset. The error quotes the shape and dtype it
             // found.
             voice.entry("0", "offset")["shape"] = nlohmann::json::array();
             return voice.bytes();
         },
         always(malformed("layer 0 offset shape/dtype unexpected ([], I64)"))},
        {"offset of four bytes",
         [] {
             VoiceImage voice = voiceLayers(1);
             auto& offsets = voice.entry("0", "offset")["data_offsets"];
             // Keeps the begin and moves the end four bytes after it, so the offset tensor holds
             // half an int64.
             offsets[1] = offsets[0].get<std::int64_t>() + 4;
             return voice.bytes();
         },
         always(malformed("layer 0 offset tensor holds 4 bytes (want 8)"))},
    };
    return cases;
}

// One test walks the whole table. Each failure carries the case's label, so a mismatch names its
// defect.
TEST(PocketTtsSafetensors, EveryDefectOfAVoiceFileHasItsError) {
    for (const DefectCase& testCase : defectCases()) {
        const Bytes bytes = testCase.make();
        EXPECT_EQ(snapshotFailure(bytes), testCase.expected(bytes)) << testCase.what;
    }
}

TEST(PocketTtsSafetensors, HeadersThatAreNotJsonFailToParse) {
    // 1100 nested arrays, opened and closed. The loader still reports this as a JSON parse
    // failure, as it does truncated text and plain words.
    std::string deep(1100, '[');
    deep += std::string(1100, ']');
    for (const std::string& header : {std::string("{\"a\": "), std::string("not json"), deep}) {
        // Each image declares its header's true length, so the failure comes from the JSON itself.
        const std::optional<LoadError> failure = snapshotFailure(image(header.size(), header));
        ASSERT_TRUE(failure.has_value()) << header;
        EXPECT_EQ(failure->kind(), LoadError::Kind::malformed);
        EXPECT_TRUE(failure->text().starts_with("alba.safetensors: header JSON parse failed: top level: "))
            << failure->text();
    }
}

TEST(PocketTtsSafetensors, TensorsAreReadWhereTheHeaderPutsThem) {
    // Calls parseSafetensors directly. Each object entry becomes a tensor whose span is turned
    // into an absolute start in the image plus a byte length.
    VoiceImage voice;
    voice.add("note", "U8", {3}, "abc");
    // A non-object entry is skipped rather than refused.
    voice.header["count"] = 7;  // not an object: skipped
    voice.add("empty", "F32", {0}, "");
    // A fractional shape is read as integers by dropping the fraction: 2.9 becomes 2 and -1.5
    // becomes -1.
    voice.add("fraction", "F32", {2.9, -1.5}, "");
    const Bytes bytes = voice.bytes();
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, "alba");
    // Only "note" carries data, three bytes, so the data section begins three bytes before the
    // end. The two empty tensors both start right after it.
    const std::int64_t dataStart = std::int64_t(bytes.size()) - 3;
    using Tensor = PocketTtsConstantsLoader::SafetensorsTensor;
    const std::map<std::string, Tensor> expected = {{"note", Tensor{"U8", {3}, dataStart, 3}},
                                                    {"empty", Tensor{"F32", {0}, dataStart + 3, 0}},
                                                    {"fraction", Tensor{"F32", {2, -1}, dataStart + 3, 0}}};
    EXPECT_EQ(tensors, expected);
}

TEST(PocketTtsSafetensors, OtherTensorNamesAreIgnoredAndTheLaterSpellingOfALayerWins) {
    // Layers 0 and 1 come first, with offsets 10 and 11. Every later entry tries to disturb them.
    VoiceImage voice = voiceLayers(2);
    // "x" is not an index, so this layer's cache and offset are ignored.
    voice.addLayer("x", 2, 50, 50);
    // These names ignored even with an unusable dtype: one only begins like a layer entry, one
    // lacks the self_attn suffix, one belongs elsewhere.
    voice.add("transformer.layers.0.self_attn/cache_v2", "F16", {1}, "");
    voice.add("transformer.layers.0", "F16", {1}, "");
    voice.add("decoder.weight", "F16", {1}, "");
    voice.addLayer("+01", 2, 70, 71);  // visited before "1", which wins
    // Also read as layer 1. Header keys are visited in sorted order, and '+' sorts before '0',
    // which sorts before '1'. The loader therefore sees +01, then 01, then 1, and keeps the last.
    voice.addLayer("01", 2, 80, 81);
    const PocketTtsVoiceCacheSnapshot snapshot = PocketTtsConstantsLoader::voiceSnapshot(voice.bytes(), "alba");
    // cacheSeqLen is the rows in each layer cache, two here.
    EXPECT_EQ(snapshot.cacheSeqLen, 2);
    ASSERT_EQ(snapshot.layers.size(), 2u);
    EXPECT_EQ(snapshot.layers[0].offset, 10);
    EXPECT_EQ(snapshot.layers[1].offset, 11);
    // The surviving layer 1 cache has 2 × 2 × 16 × 64 values, all 1 as voiceLayers set them, not
    // the 70 or 80 of the other spellings.
    EXPECT_EQ(snapshot.layers[1].cache.size(), 2u * 2 * 16 * 64);
    EXPECT_EQ(snapshot.layers[1].cache.back(), 1.0f);
}

}  // namespace
}  // namespace vokaline

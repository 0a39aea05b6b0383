/*
 * Builds, once per process and inside a benchmark folder, a synthetic constants pack and times
 * loading it. The pack holds a safetensors-style voice file with a cache and an offset tensor for
 * each of 24 layers, a full text embedding table, a BOS embedding and an empty tokenizer model.
 * Plain file reads of the voice and the table are the floors for the loader's voice load and full
 * constants load. Every benchmark reports bytes processed from the size of the voice or table
 * file, so loader and raw read throughputs line up.
 */
#include "BenchmarkFolder.h"
#include "Platform/Files/FileContents.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

constexpr int voiceLayers = 24;
constexpr std::int64_t voiceRows = 125;
constexpr std::int64_t tableRows = 4001;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A pack with a 24-layer voice (S = 125, about 24.6 MB) and a full embedding table (16.4 MB).
struct Pack {
    Pack() {
        fs::create_directories(constants());
        // One layer's cache bytes: 2 × 125 × 16 × 64 floats = 256,000 floats = 1,024,000 bytes, so
        // 24 layers give about 24.6 MB.
        const std::string cache(2 * voiceRows * 16 * 64 * sizeof(float), '\x3f');
        nlohmann::json header = nlohmann::json::object();
        std::string data;
        for (int layer = 0; layer < voiceLayers; ++layer) {
            const std::string name = "transformer.layers." + std::to_string(layer) + ".self_attn/";
            header[name + "cache"] = {{"dtype", "F32"},
                                      {"shape", {2, 1, voiceRows, 16, 64}},
                                      {"data_offsets", {data.size(), data.size() + cache.size()}}};
            data += cache;
            // The offset tensor stores the row count 125 as an 8-byte integer in host byte order.
            std::int64_t offset = voiceRows;
            header[name + "offset"] = {
                {"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {data.size(), data.size() + sizeof offset}}};
            data.append(reinterpret_cast<const char*>(&offset), sizeof offset);
        }
        const std::string text = header.dump();
        std::uint64_t length = text.size();
        // The file layout is an 8-byte header length in host byte order, the JSON header text,
        // then the data block.
        writeBytes(voice(), std::string(reinterpret_cast<const char*>(&length), sizeof length) + text + data);
        // 4001 rows × 1024 floats × 4 bytes = 16,388,096 bytes, the 16.4 MB table.
        writeBytes(table(), std::string(tableRows * 1024 * sizeof(float), '\x3f'));
        writeBytes(constants() / "bos_emb.bin", std::string(32 * sizeof(float), '\0'));
        writeBytes(constants() / "tokenizer.model", "");  // an empty vocabulary
    }
    fs::path constants() const { return folder.path() / "constants_bin"; }
    // The file stem must match the voice name "deep" passed to loadVoice below.
    fs::path voice() const { return constants() / "deep.safetensors"; }
    fs::path table() const { return constants() / "text_embed_table.bin"; }

    lorvane::benchmarks::BenchmarkFolder folder{"pocket-tts-files"};
};

const Pack& pack() {
    // A function-local static is built on first call and only once; its files then stay in place
    // for the rest of the run.
    static const Pack instance;
    return instance;
}

}  // namespace

// The plain read of the voice file, the floor the voice load is measured against.
static void BM_ReadVoiceFile(benchmark::State& state) {
    // The other benchmarks call pack() inside their timed loops, so when run alone their first
    // iteration would include building the pack.
    pack();  // made before the first timing
    for (auto _ : state) benchmark::DoNotOptimize(platform::readFileContents(pack().voice()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(pack().voice())));
}
BENCHMARK(BM_ReadVoiceFile)->Unit(benchmark::kMillisecond);

// One read, one pass over the header and one block copy per layer.
static void BM_LoadVoice24Layers(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vokaline::PocketTtsConstantsLoader::loadVoice("deep", pack().folder.path()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(pack().voice())));
}
BENCHMARK(BM_LoadVoice24Layers)->Unit(benchmark::kMillisecond);

static void BM_ReadEmbeddingTableFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::readFileContents(pack().table()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(pack().table())));
}
BENCHMARK(BM_ReadEmbeddingTableFile)->Unit(benchmark::kMillisecond);

// The constants load, which the table dominates: one read and one block copy into floats.
static void BM_LoadConstantsWithFullTable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::PocketTtsConstantsLoader::load(pack().folder.path()));
    // Only the table file's size is reported, although the load also reads the voice-independent
    // constants.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(pack().table())));
}
BENCHMARK(BM_LoadConstantsWithFullTable)->Unit(benchmark::kMillisecond);

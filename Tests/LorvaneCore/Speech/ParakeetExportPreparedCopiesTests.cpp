// The recognizer's export keeps its graphs' prepared copies only while the
// download's headroom stays free after each, the free space read as the
// download's check reads it. The copies not kept are told once in the log,
// in the interface language, and the model runs from its graphs.
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "Platform/DescriptionLanguage.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// The fixture export is only read: its graphs, vocabulary and config are copied into a temporary
// folder, so the prepared copies each load writes beside them never land here.
const fs::path exportFixture = fs::path(VOKALINE_PARAKEET_EXPORT_DIR) / "export";
const fs::path recording = fs::path(VOKALINE_PARAKEET_EXPORT_DIR) / "audio" / "short.wav";
// File names of the prepared copies a load writes into the loaded folder; each case removes both
// before it loads.
const char* const encoderCopy = "encoder-model.int8.onnx.packed";
const char* const decoderCopy = "decoder_joint-model.onnx.packed";

// What one load and transcription give back: the transcript, and the log lines captured while the
// recognizer loaded.
struct Loaded {
    std::string text;
    std::vector<std::string> lines;  // logged during the load
};

// Loads the export in `folder` with `freeBytes` free on its volume and
// transcribes the short recording.
Loaded loadAndTranscribe(const fs::path& folder, int64_t freeBytes) {
    // Ignores the path and reports the same count on every call, so each copy is weighed against
    // exactly the free space the case chose.
    const FreeDiskSpaceSource freeSpace = [freeBytes](const fs::path&) { return std::optional<int64_t>(freeBytes); };
    auto source = parakeetExportRecognizerSource(SpeechEncoderPrecision::int8, freeSpace);
    // Capture starts before the load and its lines are taken before transcribing, so only lines
    // logged by the load end up in the result.
    LogCapture captured;
    auto recognizer = source->load(folder, {});
    std::vector<std::string> lines = captured.messages();
    return {recognizer->transcribe(recording, std::nullopt, {}).text, std::move(lines)};
}

// The lines that name a prepared copy.
std::vector<std::string> copyLines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    // Keeps lines containing ".packed", the ending both copy names carry; lines about anything
    // else are dropped.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [](const std::string& line) { return line.find(".packed") != std::string::npos; });
    return found;
}

}  // namespace

TEST(ParakeetExportPreparedCopies, AreKeptOnlyWithTheDownloadsHeadroomAndTheOthersToldOnceInTheLog) {
    lorvane::testing::TemporaryFolder temporary;
    const fs::path folder = temporary / "export";
    fs::create_directories(folder);
    // No prepared copy is copied in, so the first load must write both.
    for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.onnx", "vocab.txt", "config.json"})
        fs::copy_file(exportFixture / name, folder / name);

    // Sizes of the copies, from a load with room for both.
    const Loaded roomy = loadAndTranscribe(folder, int64_t{1} << 50);
    // With 2^50 bytes free both copies are kept and no copy line is logged; this transcript
    // becomes the one every later case must match.
    ASSERT_FALSE(roomy.text.empty());
    EXPECT_TRUE(copyLines(roomy.lines).empty());
    // The copy sizes are read from the files the roomy load wrote; the cases below set free space
    // relative to them.
    const auto encoderBytes = static_cast<int64_t>(fs::file_size(folder / encoderCopy));
    const auto decoderBytes = static_cast<int64_t>(fs::file_size(folder / decoderCopy));
    // Equal sizes would leave no larger and smaller copy, and the boundaries below would coincide.
    ASSERT_NE(encoderBytes, decoderBytes);
    const bool encoderLarger = encoderBytes > decoderBytes;
    const char* const larger = encoderLarger ? encoderCopy : decoderCopy;
    const char* const smaller = encoderLarger ? decoderCopy : encoderCopy;
    const int64_t largerBytes = std::max(encoderBytes, decoderBytes),
                  smallerBytes = std::min(encoderBytes, decoderBytes);
    constexpr int64_t headroom = MODEL_DOWNLOAD_HEADROOM_BYTES;

    const auto mb = [](int64_t bytes, InterfaceLanguage language) {
        return formattedByteCount(static_cast<uint64_t>(bytes), language);
    };
    const auto ru = [&](int64_t bytes) { return mb(bytes, InterfaceLanguage::russian); };
    const auto en = [&](int64_t bytes) { return mb(bytes, InterfaceLanguage::english); };
    struct Case {
        const char* name;
        int64_t freeBytes;
        platform::DescriptionLanguage language;
        std::vector<std::string> kept;
        std::optional<std::string> line;
    };
    // Both copies are weighed against the same reported free space, not one reduced by the other:
    // with a headroom of 100 and copies of 30 and 50 bytes, 150 free keeps both, 130 keeps only
    // the 30-byte one and 129 keeps neither.
    const int64_t onlySmaller = headroom + smallerBytes, neither = headroom + smallerBytes - 1;
    // Copied to strings so they compare with the names in each case's kept list.
    const std::string name1 = larger, name2 = smaller;
    // The encoder loads first: its copy is reported first.
    const auto neitherList = [&](const auto& bytes) {
        return std::string(encoderCopy) + " (" + bytes(encoderBytes) + "), " + decoderCopy + " (" +
               bytes(decoderBytes) + ")";
    };
    const Case cases[] = {
        {"room for both, exactly at the larger one's line",
         headroom + largerBytes,
         platform::DescriptionLanguage::russian,
         {name1, name2},
         std::nullopt},
        {"room for the smaller one only, exactly at its line",
         onlySmaller,
         platform::DescriptionLanguage::russian,
         {name2},
         "ASR: мало места на диске — готовая копия весов " + name1 + " (" + ru(largerBytes) +
             ") не сохранена: свободно " + ru(onlySmaller) + ", а после неё должно оставаться не меньше " +
             ru(headroom) + ". Модель работает прямо из графа."},
        {"room for the smaller one only, in English",
         onlySmaller,
         platform::DescriptionLanguage::english,
         {name2},
         "ASR: low disk space — the prepared copy of the weights " + name1 + " (" + en(largerBytes) +
             ") was not kept: " + en(onlySmaller) + " is free, and at least " + en(headroom) +
             " must stay free after it. The model runs from the graph."},
        {"room for neither, a byte short of the smaller one's line",
         neither,
         platform::DescriptionLanguage::russian,
         {},
         "ASR: мало места на диске — готовые копии весов " + neitherList(ru) + " не сохранены: свободно " +
             ru(neither) + ", а после каждой должно оставаться не меньше " + ru(headroom) +
             ". Модель работает прямо из графов."},
        {"room for neither, in English",
         neither,
         platform::DescriptionLanguage::english,
         {},
         "ASR: low disk space — the prepared copies of the weights " + neitherList(en) +
             " were not kept: " + en(neither) + " is free, and at least " + en(headroom) +
             " must stay free after each. The model runs from the graphs."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both copies are removed so each case loads as the first load did; a copy left by an
        // earlier case would let the existence checks pass without this load writing it.
        fs::remove(folder / encoderCopy);
        fs::remove(folder / decoderCopy);
        // The copy line is worded in the description language, so it is set before the load that
        // logs it.
        platform::setDescriptionLanguage(c.language);
        const Loaded loaded = loadAndTranscribe(folder, c.freeBytes);
        // Whatever is kept, the transcript must match the one from the load that kept both.
        EXPECT_EQ(loaded.text, roomy.text);
        for (const std::string& name : {name1, name2})
            EXPECT_EQ(fs::exists(folder / name), std::count(c.kept.begin(), c.kept.end(), name) == 1) << name;
        const std::vector<std::string> lines = copyLines(loaded.lines);
        // A case expects either no copy line or exactly the one given, so a repeated or extra line
        // fails.
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
    // Leaves the description language at English whatever the last case set.
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
}

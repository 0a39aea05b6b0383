/*
 * Reads an LS-EEND model's configuration from JSON and checks that every size derived from it is
 * usable. decode rewrites each top-level key from snake case to field spelling, then reads all
 * sixteen fields through the JSON reader, which throws on a missing or ill-typed key. validate
 * checks the minimums, the frame duration, the hop against the FFT size and the int limits. It
 * then recomputes each array and queue size with overflow-checked arithmetic only to fail early,
 * discarding the results. nFFT serves both validate and the size checks.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDMetadata.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace vokaline {

namespace {

// Every refusal has one message form, for example "Invalid model metadata: nMels must be at least
// 1, got 0".
[[noreturn]] void refuseMetadata(const std::string& key, const std::string& rule, const std::string& got) {
    throw LSEENDError::initializationFailed("Invalid model metadata: " + key + " must be " + rule + ", got " + got);
}

void requireMetadataAtLeast(const char* key, int64_t value, int64_t minimum, const std::string& rule) {
    if (value < minimum) refuseMetadata(key, rule, std::to_string(value));
}

// Sums and products of sizes that refuse to leave 64 bits.
class Checked {
public:
    // The name appears only in the refusal message, so an overflow is reported under the quantity
    // being built.
    explicit Checked(const char* name) : name_(name) {}
    int64_t add(int64_t a, int64_t b) const {
        int64_t result = 0;
        // The builtin reports whether the true sum fits in int64_t. On overflow this throws
        // instead of returning a wrapped value.
        if (__builtin_add_overflow(a, b, &result)) overflow();
        return result;
    }
    int64_t multiply(int64_t a, int64_t b) const {
        int64_t result = 0;
        if (__builtin_mul_overflow(a, b, &result)) overflow();
        return result;
    }
    int64_t product(std::initializer_list<int64_t> factors) const {
        // Starts from 1, so an empty list yields 1. Each step is checked, so the first overflowing
        // partial product throws.
        int64_t result = 1;
        for (int64_t factor : factors) result = multiply(result, factor);
        return result;
    }

private:
    [[noreturn]] void overflow() const { refuseMetadata(name_, "within 64 bits", "an overflow"); }
    const char* name_;
};

}  // namespace

std::string convertFromSnakeCase(const std::string& key) {
    // Underscores around the word are set aside and restored unchanged at the end. A key made only
    // of underscores is returned as is.
    const size_t first = key.find_first_not_of('_');
    if (first == std::string::npos) return key;
    const size_t last = key.find_last_not_of('_');
    const std::string middle = key.substr(first, last - first + 1);
    std::vector<std::string> pieces;
    size_t start = 0;
    // The `<=` lets the piece after the last underscore be taken. Empty pieces from doubled
    // underscores are skipped, so "a__b" gives the pieces a and b.
    while (start <= middle.size()) {
        const size_t end = std::min(middle.find('_', start), middle.size());
        if (end > start) pieces.push_back(middle.substr(start, end - start));
        start = end + 1;
    }
    // One piece means there was no inner underscore, so the key is kept exactly, case included:
    // "chunkSize" stays "chunkSize".
    if (pieces.size() == 1) return key;
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        // Every piece is lowercased, and all but the first get an upper-case first letter. For
        // example, "_ENC_n_layers" splits into ENC, n and layers, which gives "_encNLayers".
        for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (i > 0) piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
        joined += piece;
    }
    return key.substr(0, first) + joined + key.substr(last + 1);
}

LSEENDMetadata LSEENDMetadata::decode(const std::string& jsonText) {
    const nlohmann::json parsed = platform::parseJson(jsonText);
    if (!parsed.is_object()) throw platform::DecodingError("", "expected an object");
    nlohmann::json converted = nlohmann::json::object();
    // Only top-level keys are converted. If two keys convert to the same spelling, the later one
    // in iteration order overwrites the earlier.
    for (const auto& [key, member] : parsed.items()) converted[convertFromSnakeCase(key)] = member;
    const platform::JsonReader reader(converted);

    LSEENDMetadata metadata;
    metadata.chunkSize = reader.integer("chunkSize");
    const double frameDuration = reader.number("frameDurationSeconds");
    // Only finite values beyond the float range are refused here. NaN and infinities pass the cast
    // and are rejected later by validate.
    if (std::isfinite(frameDuration) && std::fabs(frameDuration) > std::numeric_limits<float>::max())
        reader.fail("frameDurationSeconds", "a number beyond the float range");
    metadata.frameDurationSeconds = static_cast<float>(frameDuration);
    metadata.maxSpeakers = reader.integer("maxSpeakers");
    metadata.sampleRate = reader.integer("sampleRate");
    metadata.maxNspks = reader.integer("maxNspks");
    metadata.hopLength = reader.integer("hopLength");
    metadata.winLength = reader.integer("winLength");
    metadata.nMels = reader.integer("nMels");
    metadata.contextSize = reader.integer("contextSize");
    metadata.subsampling = reader.integer("subsampling");
    metadata.convDelay = reader.integer("convDelay");
    metadata.nUnits = reader.integer("nUnits");
    metadata.nHeads = reader.integer("nHeads");
    metadata.encNLayers = reader.integer("encNLayers");
    metadata.decNLayers = reader.integer("decNLayers");
    metadata.convKernelSize = reader.integer("convKernelSize");
    return metadata;
}

int64_t LSEENDMetadata::nFFT() const {
    int64_t size = 1;
    // Doubles from 1 until winLength is reached: 400 gives 512, 512 stays 512, and winLength at or
    // below 1 gives 1. The guard throws before a doubling could pass int64_t's maximum.
    while (size < winLength) {
        if (size > std::numeric_limits<int64_t>::max() / 2) refuseMetadata("nFFT", "within 64 bits", "an overflow");
        size *= 2;
    }
    return size;
}

void LSEENDMetadata::validate() const {
    const std::string positive = "at least 1";
    const std::pair<const char*, int64_t> counts[] = {{"chunkSize", chunkSize},
                                                      {"subsampling", subsampling},
                                                      {"hopLength", hopLength},
                                                      {"winLength", winLength},
                                                      {"nMels", nMels},
                                                      {"sampleRate", sampleRate},
                                                      {"maxSpeakers", maxSpeakers},
                                                      {"maxNspks", maxNspks},
                                                      {"nUnits", nUnits},
                                                      {"nHeads", nHeads},
                                                      {"encNLayers", encNLayers},
                                                      {"decNLayers", decNLayers},
                                                      {"convKernelSize", convKernelSize}};
    for (const auto& [key, value] : counts) requireMetadataAtLeast(key, value, 1, positive);
    requireMetadataAtLeast("convDelay", convDelay, 0, "at least 0");
    requireMetadataAtLeast("contextSize", contextSize, 0, "at least 0");
    // Applied after contextSize ≥ 0 so that the mel queue's context term, contextSize −
    // subsampling + 1, is never negative. For example, subsampling 10 needs contextSize ≥ 9.
    requireMetadataAtLeast("contextSize", contextSize, subsampling - 1,
                           "at least subsampling - 1 (" + std::to_string(subsampling - 1) + ")");
    // The negated form also refuses NaN, which fails every comparison.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
        refuseMetadata("frameDurationSeconds", "finite and above 0", platform::doubleText(frameDurationSeconds));

    const int64_t fft = nFFT();
    // The bound uses the FFT size rather than winLength: winLength 400 gives nFFT 512, so
    // hopLength may be up to 256.
    if (hopLength > fft / 2)
        refuseMetadata("hopLength", "at most nFFT / 2 (" + std::to_string(fft / 2) + ")", std::to_string(hopLength));
    const std::pair<const char*, int64_t> frontEnd[] = {
        {"sampleRate", sampleRate}, {"nMels", nMels}, {"hopLength", hopLength},
        {"winLength", winLength},   {"nFFT", fft},    {"maxSpeakers", maxSpeakers}};
    // These values are handed to int-taking code, so each must fit INT_MAX. nFFT is included
    // because it can exceed winLength.
    for (const auto& [key, value] : frontEnd)
        if (value > INT_MAX) refuseMetadata(key, "at most " + std::to_string(INT_MAX), std::to_string(value));

    // Every size the state, the input arrays and the queues are made from.
    const Checked frames("melFrames");
    // Mirrors melFrames() with checks. For example, chunkSize 100, subsampling 10 and contextSize
    // 7 give 99 × 10 + 14 + 1 = 1005 feature frames.
    const int64_t features =
        frames.add(frames.add(frames.multiply(chunkSize - 1, subsampling), frames.multiply(2, contextSize)), 1);
    // From here on, results are discarded; each line exists only to throw if that size would
    // overflow.
    Checked("features").multiply(features, nMels);
    Checked("probs").multiply(chunkSize, maxSpeakers);
    const int64_t head = headDim();
    Checked("encRetKv").product({encNLayers, nHeads, head, head});
    Checked("encConvCache").product({encNLayers, convKernelSize, nUnits});
    Checked("cnnWindow").product({nUnits, 2, convDelay});
    Checked("decRetKv").product({decNLayers, maxNspks, nHeads, head, head});
    Checked("decoderMask").add(convDelay, chunkSize);

    const Checked mel("melQueue");
    // The mel queue size is 2 × (subsampling × chunkSize × nMels + (2 × contextSize − subsampling
    // + 1) × nMels), checked step by step.
    const int64_t melChunk = mel.product({subsampling, chunkSize, nMels});
    const int64_t melContext = mel.multiply(mel.add(contextSize, contextSize - subsampling + 1), nMels);
    mel.multiply(2, mel.add(melChunk, melContext));

    const Checked audio("audioQueue");
    const int64_t audioChunk = audio.product({subsampling, chunkSize, hopLength});
    // The audio queue size is twice one chunk's samples plus the window's overhang of nFFT −
    // hopLength.
    audio.multiply(2, audio.add(audioChunk, fft - hopLength));

    const Checked flush("flushSampleCount");
    // The flush size is hopLength × (contextSize + convDelay × subsampling) + nFFT / 2 samples.
    flush.add(flush.multiply(hopLength, flush.add(contextSize, flush.multiply(convDelay, subsampling))), fft / 2);
}

}  // namespace vokaline

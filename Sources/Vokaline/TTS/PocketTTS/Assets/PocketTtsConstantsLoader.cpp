/*
 * Turns a language pack's constants_bin folder into a PocketTtsConstantsBundle and loads shipped
 * voices from their safetensors files. load reads bos_emb.bin, text_embed_table.bin,
 * tokenizer.model and an optional bos_before_voice.bin in that order, so the first failure throws
 * before any bundle exists. Each float file is measured against a FloatFileRule and copied out as
 * little-endian floats. loadVoice cleans the voice name, reads the file and hands its bytes to
 * voiceSnapshot. LoadError carries each failure's kind and payload and renders them as its
 * message.
 */
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include "Platform/Files/FileContents.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <bit>
#include <cstring>
#include <system_error>

namespace vokaline {

namespace {

// One logger for every function in this file, built on first use; C++ makes the initialization of
// a function-local static thread-safe.
const AppLogger& pocketTtsConstantsLoaderLogger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// Swift-style debug quoting of a payload text.
std::string escapedQuoted(const std::string& text) {
    // Only quote, backslash, newline, carriage return and tab are escaped; every other byte,
    // including other control bytes and UTF-8 sequences, is copied unchanged.
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Only invalidSize shows the two numbers; the other kinds show just their quoted text.
std::string loadErrorText(PocketTtsConstantsLoader::LoadError::Kind kind, const std::string& text,
                          std::int64_t expected, std::int64_t actual) {
    using Kind = PocketTtsConstantsLoader::LoadError::Kind;
    switch (kind) {
        case Kind::fileNotFound: return "fileNotFound(" + escapedQuoted(text) + ")";
        case Kind::invalidSize:
            return "invalidSize(" + escapedQuoted(text) + ", expected: " + std::to_string(expected) +
                   ", actual: " + std::to_string(actual) + ")";
        case Kind::malformed: return "malformed(" + escapedQuoted(text) + ")";
        case Kind::tokenizerLoadFailed: return "tokenizerLoadFailed(" + escapedQuoted(text) + ")";
    }
    // Reached only for a Kind value outside the four enumerators, which gives an empty message.
    return {};
}

// The non-throwing status overload is used, so only a definite not_found counts as missing; any
// other status error gives file_type::none, the path counts as present, and the later read reports
// the actual error. A dangling symlink counts as missing because status follows links.
bool isMissing(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found;
}

// The last component of a folder's path, also when the path ends in a separator.
std::string lastComponent(const std::filesystem::path& folder) {
    // For "/packs/en/" filename() is empty, so the parent "/packs/en" yields "en"; for "/packs/en"
    // the name is used directly.
    const std::filesystem::path name = folder.filename();
    return name.empty() ? folder.parent_path().filename().string() : name.string();
}

// A float constant's size rule: exactly `expected` values, or (a table) a
// positive multiple of it.
struct FloatFileRule {
    const char* label;
    std::int64_t expected;
    bool multiple;

    void check(std::uintmax_t byteCount) const {
        // Only whole floats are counted, so one to three trailing bytes are dropped first: 130
        // bytes count as 32 values and pass an exact rule of 32.
        const auto count = static_cast<std::int64_t>(byteCount / sizeof(float));
        // With expected 1024 and multiple set, 2048 values pass, while 1500 and 0 fail; without
        // multiple only the exact count passes.
        const bool fits = multiple ? count > 0 && count % expected == 0 : count == expected;
        if (!fits) throw PocketTtsConstantsLoader::LoadError::invalidSize(label, expected, count);
    }
};

// bos_emb and bos_before_voice must match their PocketTtsConstants size exactly, while the text
// embedding table may hold any positive number of rows.
constexpr FloatFileRule bosEmbeddingRule{"bos_emb", PocketTtsConstants::latentDim, false};
constexpr FloatFileRule textEmbedTableRule{"text_embed_table", PocketTtsConstants::embeddingDim, true};
constexpr FloatFileRule bosBeforeVoiceRule{"bos_before_voice", PocketTtsConstants::transformerDim, false};

// The whole floats of a file's bytes, little-endian, in one block copy; one to
// three trailing bytes are ignored.
std::vector<float> floatsOf(const std::string& bytes) {
    // The block copy treats host byte order as file byte order, so a big-endian target fails to
    // build instead of loading swapped values.
    static_assert(std::endian::native == std::endian::little, "float files are little-endian");
    // Rounds down to whole floats, which drops the trailing bytes.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// A small constant, judged by its size before it is read.
std::vector<float> readSmallFloatFile(const std::filesystem::path& folder, const FloatFileRule& rule) {
    const std::filesystem::path file = folder / (std::string(rule.label) + ".bin");
    if (isMissing(file)) throw PocketTtsConstantsLoader::LoadError::fileNotFound(rule.label);
    platform::requireRegularFile(file);
    // A wrong size is rejected before any byte is read, so an oversized file is never loaded into
    // memory.
    rule.check(std::filesystem::file_size(file));
    const std::string bytes = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    rule.check(bytes.size());  // the file changed since it was measured
    return floatsOf(bytes);
}

// Used for the embedding table, whose size is judged only after reading: the whole file, up to
// maximumReadSize, is read and then counted.
std::vector<float> readFloatFile(const std::filesystem::path& folder, const FloatFileRule& rule) {
    const std::filesystem::path file = folder / (std::string(rule.label) + ".bin");
    if (isMissing(file)) throw PocketTtsConstantsLoader::LoadError::fileNotFound(rule.label);
    const std::string bytes = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    rule.check(bytes.size());
    return floatsOf(bytes);
}

// Views the string's bytes without copying them; the span stays valid only while `bytes` lives,
// here for the length of one call.
std::span<const std::uint8_t> byteSpan(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

SentencePieceTokenizer readTokenizer(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "tokenizer.model";
    if (isMissing(file)) throw PocketTtsConstantsLoader::LoadError::fileNotFound("tokenizer.model");
    const std::string bytes = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    // Only SentencePieceProto::ParseError becomes tokenizerLoadFailed; any other exception, such
    // as a read error, passes through unchanged.
    try {
        return SentencePieceTokenizer(byteSpan(bytes));
    } catch (const SentencePieceProto::ParseError& error) {
        throw PocketTtsConstantsLoader::LoadError::tokenizerLoadFailed(error.what());
    }
}

// A missing file is allowed and gives none, with a debug log. A file that is present but has the
// wrong size still throws invalidSize.
std::optional<std::vector<float>> readBosBeforeVoiceIfPresent(const std::filesystem::path& folder) {
    if (isMissing(folder / "bos_before_voice.bin")) {
        pocketTtsConstantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    return readSmallFloatFile(folder, bosBeforeVoiceRule);
}

}  // namespace

PocketTtsConstantsLoader::LoadError::LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual)
    : std::runtime_error(loadErrorText(kind, text, expected, actual)),
      kind_(kind),
      text_(std::move(text)),
      expected_(expected),
      actual_(actual) {}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::fileNotFound(std::string what) {
    return LoadError(Kind::fileNotFound, std::move(what), 0, 0);
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::invalidSize(std::string label,
                                                                                     std::int64_t expected,
                                                                                     std::int64_t actual) {
    return LoadError(Kind::invalidSize, std::move(label), expected, actual);
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::malformed(std::string message) {
    return LoadError(Kind::malformed, std::move(message), 0, 0);
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::tokenizerLoadFailed(std::string description) {
    return LoadError(Kind::tokenizerLoadFailed, std::move(description), 0, 0);
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& pack) {
    const std::filesystem::path folder = pack / "constants_bin";
    std::vector<float> bosEmbedding = readSmallFloatFile(folder, bosEmbeddingRule);
    std::vector<float> textEmbedTable = readFloatFile(folder, textEmbedTableRule);
    SentencePieceTokenizer tokenizer = readTokenizer(folder);
    std::optional<std::vector<float>> bosBeforeVoice = readBosBeforeVoiceIfPresent(folder);
    pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS constants from " + lastComponent(pack));
    return PocketTtsConstantsBundle{std::move(bosEmbedding), std::move(textEmbedTable), std::move(tokenizer),
                                    std::move(bosBeforeVoice)};
}

std::string PocketTtsConstantsLoader::cleanedVoiceName(std::string_view name) {
    std::string cleaned;
    // Works on whole user-perceived characters, not bytes, and keeps or drops each by its first
    // scalar, so a letter with a combining mark keeps its mark. "my voice-2" gives "myvoice2".
    for (std::string_view character : platform::splitIntoCharacters(name)) {
        const char32_t scalar = platform::firstScalar(character);
        if (scalar == U'_' || platform::isLetter(scalar) || platform::isNumeric(scalar)) cleaned += character;
    }
    return cleaned;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view name, const std::filesystem::path& pack) {
    const std::string cleaned = cleanedVoiceName(name);
    // A name with nothing left, such as "../", fails before any path is built, so the file looked
    // up always sits directly in constants_bin; the error quotes the raw name.
    if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
    const std::filesystem::path file = pack / "constants_bin" / (cleaned + ".safetensors");
    // The error names the cleaned file name, not the full path.
    if (isMissing(file)) throw LoadError::fileNotFound(cleaned + ".safetensors");
    const std::string bytes = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    // voiceSnapshot checks the tensors and copies them out of `bytes`, so the buffer can be freed
    // when this returns.
    PocketTtsVoiceCacheSnapshot snapshot = voiceSnapshot(byteSpan(bytes), cleaned);
    pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" +
                                          std::to_string(snapshot.layers.size()) +
                                          " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // The first two fields are left empty and zero, since a shipped voice carries no prompt; only
    // the snapshot is filled.
    return PocketTtsVoiceData{{}, 0, std::move(snapshot)};
}

}  // namespace vokaline

/*
 * Loads, parses and re-encodes the four-state word-cutting tables, then cuts text into words with
 * them. load reads the start and transition files after checking their exact sizes, and reads the
 * emission file up to the shared read limit. parse then decodes all three as little-endian
 * float32, widened to double. encoded writes the same format back with emission records sorted by
 * code point. MandarinJiebaHmm::segment runs a Viterbi pass over the characters, keeping only the
 * previous character's scores plus one byte of back-pointers per character. It then walks back
 * from the last character and slices the words out of the original text.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace vokaline {

namespace {

// Byte sizes: 4 float32 start values, a 4×4 float32 transition matrix, and emission records of a
// u32 code point plus 4 float32 values.
constexpr std::size_t startSize = 16;
constexpr std::size_t transSize = 64;
constexpr std::size_t recordSize = 20;

// Little-endian regardless of the host: byte `at` is the lowest. The caller must ensure at + 4 ≤
// size.
std::uint32_t readU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

double readFloat(std::string_view bytes, std::size_t at) { return std::bit_cast<float>(readU32(bytes, at)); }

void appendU32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Narrowing to float32 can lose precision, so a value that was not read from a file may not come
// back bit-for-bit after encoding and parsing.
void appendFloat(std::string& bytes, double value) {
    appendU32(bytes, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Lowercase hex without leading zeros (0 gives "0"), used only in error text.
std::string hexadecimal(std::uint32_t value) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

// A table file whose size must be exactly `expected`: refused by its size before it is read.
std::string readSized(const std::filesystem::path& file, const std::string& name, std::size_t expected) {
    {
        // The inner scope closes the descriptor before the file is read again by path. A size
        // mismatch is reported before any byte is read.
        const platform::FileDescriptor descriptor(platform::openRegularFileForReading(file));
        struct stat status {};
        if (::fstat(descriptor.get(), &status) != 0) throw platform::currentPosixError();
        if (static_cast<std::uintmax_t>(status.st_size) != expected)
            throw MandarinJiebaHmmTables::LoadError::wrongSize(name, expected,
                                                               static_cast<std::uintmax_t>(status.st_size));
    }
    // The expected size also acts as the read limit.
    return platform::readFileContents(file, expected);
}

}  // namespace

MandarinJiebaHmmTables::LoadError::LoadError(Kind kind, std::string name, const std::string& description)
    : std::runtime_error(description), kind_(kind), name_(std::move(name)) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(const std::string& name) {
    return LoadError(Kind::truncated, name, "Jieba HMM table " + name + " is truncated");
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(const std::string& name,
                                                                               std::uintmax_t expected,
                                                                               std::uintmax_t actual) {
    return LoadError(Kind::wrongSize, name,
                     "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                         std::to_string(expected));
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Vector start, std::array<Vector, 4> trans, Emission emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables MandarinJiebaHmmTables::parse(std::string_view startData, std::string_view transData,
                                                     std::string_view emitData) {
    if (startData.size() != startSize) throw LoadError::wrongSize("start", startSize, startData.size());
    Vector start{};
    for (std::size_t s = 0; s < 4; ++s) start[s] = readFloat(startData, 4 * s);
    if (transData.size() != transSize) throw LoadError::wrongSize("trans", transSize, transData.size());
    std::array<Vector, 4> trans{};
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans[from][to] = readFloat(transData, 16 * from + 4 * to);
    // The emission file may be empty, which gives an empty table. Its size must be a multiple of
    // 20, so a partial trailing record is refused.
    if (emitData.size() % recordSize != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    Emission emit;
    emit.reserve(emitData.size() / recordSize);
    for (std::size_t at = 0; at < emitData.size(); at += recordSize) {
        const std::uint32_t codePoint = readU32(emitData, at);
        // Surrogates and values above U+10FFFF are refused, though they are reported through the
        // truncated kind.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated("emit codepoint U+" + hexadecimal(codePoint));
        Vector values{};
        for (std::size_t s = 0; s < 4; ++s) values[s] = readFloat(emitData, at + 4 + 4 * s);
        // A repeated code point keeps the values of its last record.
        emit[static_cast<char32_t>(codePoint)] = values;
    }
    return MandarinJiebaHmmTables(start, trans, std::move(emit));
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = readSized(directory / KokoroAneConstants::jiebaHmmStartFile, "start", startSize);
    const std::string trans = readSized(directory / KokoroAneConstants::jiebaHmmTransFile, "trans", transSize);
    const std::string emit =
        platform::readFileContents(directory / KokoroAneConstants::jiebaHmmEmitFile, TtsFileLimits::maximumReadSize);
    return parse(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded files;
    for (const double value : start_) appendFloat(files.start, value);
    for (const auto& row : trans_)
        for (const double value : row) appendFloat(files.trans, value);
    std::vector<char32_t> keys;
    keys.reserve(emit_.size());
    for (const auto& [key, values] : emit_) keys.push_back(key);
    // Sorting the keys makes the emission bytes independent of the hash map's iteration order.
    std::sort(keys.begin(), keys.end());
    files.emit.reserve(keys.size() * recordSize);
    for (const char32_t key : keys) {
        appendU32(files.emit, static_cast<std::uint32_t>(key));
        for (const double value : emit_.at(key)) appendFloat(files.emit, value);
    }
    return files;
}

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

// With one character the tables are not consulted and the character is its own word; empty text
// gives no words.
std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(text);
    const std::size_t n = characters.size();
    if (n == 0) return {};
    if (n == 1) return {std::string(characters.front())};

    using Vector = MandarinJiebaHmmTables::Vector;
    // Constants named after JiebaHmmState values; middle (1) needs no name because it is never a
    // start or final state.
    constexpr int begin = 0, end = 2, single = 3;
    // Allowed predecessors of each state, in tie-break order.
    constexpr std::array<std::array<int, 2>, 4> predecessors = {{{2, 3}, {1, 0}, {0, 1}, {3, 2}}};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const Vector unknown = {MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
                            MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::string_view character) -> const Vector& {
        // Every character, including ASCII and punctuation, is scored. One with no entry gets
        // unknownCharLogProb in all four states, so such characters are decided by the start and
        // transition scores alone.
        const char32_t scalar = platform::firstScalar(character);
        // Only a character of one scalar can have an entry.
        if (character.size() != (scalar < 0x80 ? 1u : scalar < 0x800 ? 2u : scalar < 0x10000 ? 3u : 4u)) return unknown;
        const auto found = tables_.emit().find(scalar);
        return found == tables_.emit().end() ? unknown : found->second;
    };

    // Only the scores at the previous character are kept; per character, the
    // predecessor each state came from, two bits a state.
    Vector previous{minusInfinity, minusInfinity, minusInfinity, minusInfinity};
    std::vector<std::uint8_t> back(n, 0);
    const Vector& first = emission(characters[0]);
    // Only begin and single can start a run; middle and end stay at −∞ for the first character.
    for (const int s : {begin, single}) previous[static_cast<std::size_t>(s)] = tables_.start()[s] + first[s];
    for (std::size_t t = 1; t < n; ++t) {
        const Vector& emitted = emission(characters[t]);
        Vector current{};
        std::uint8_t cameFrom = 0;
        for (std::size_t s = 0; s < 4; ++s) {
            double best = minusInfinity;
            int bestPrevious = predecessors[s][0];
            for (const int p : predecessors[s]) {
                // Strict comparison keeps the first predecessor listed on a tie.
                const double candidate = emitted[s] + (previous[static_cast<std::size_t>(p)] + tables_.trans()[p][s]);
                if (candidate > best) {
                    best = candidate;
                    bestPrevious = p;
                }
            }
            current[s] = best;
            // Each state's predecessor takes bits 2s and 2s+1 of one byte. Example: single (3)
            // from end (2) sets bits 6–7 to 2.
            cameFrom |= static_cast<std::uint8_t>(bestPrevious << (2 * s));
        }
        previous = current;
        back[t] = cameFrom;
    }

    // Walked back from the last character: each character's state, kept in
    // `back` (a character's own predecessors are read before it is overwritten).
    int state = previous[single] > previous[end] ? single : end;
    std::size_t wordCount = 0;
    for (std::size_t t = n; t-- > 0;) {
        // back[0] was never written by the forward pass, so the predecessor read there is 0 and is
        // discarded when the loop ends.
        const int cameFrom = (back[t] >> (2 * state)) & 3;
        back[t] = static_cast<std::uint8_t>(state);
        // Each end or single closes a word, so this counts the words exactly.
        wordCount += state == end || state == single;
        state = cameFrom;
    }

    // The characters are consecutive views of the text: a word is the span from its first to its last.
    std::vector<std::string> words;
    words.reserve(wordCount);
    // This relies on splitIntoCharacters returning adjacent views into `text`. Example: "ABCD"
    // decoded as begin, end, single, single gives "AB", "C", "D".
    const char* wordStart = characters.front().data();
    for (std::size_t t = 0; t < n; ++t) {
        if (back[t] != end && back[t] != single) continue;
        const char* wordEnd = characters[t].data() + characters[t].size();
        words.emplace_back(wordStart, wordEnd);
        wordStart = wordEnd;
    }
    return words;
}

}  // namespace vokaline

/*
 * Reads a serialized SentencePiece model as protobuf wire data. parse walks the top-level fields,
 * hands each field 1 (a piece message) to parsePiece and skips every other field by its wire type.
 * parsePiece takes field 1 as UTF-8 text and field 2 as a little-endian float. Every read is
 * bounded by an end offset (the whole data, or the enclosing piece), and any overrun or malformed
 * field throws ParseError.
 */
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include "Platform/UTF8Validation.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace vokaline::SentencePieceProto {

// Only the numeric code reaches the message; for example, invalidUtf8 ends in "error 2.)".
ParseError::ParseError(Code code)
    : std::runtime_error("The operation couldn’t be completed. (Vokaline.SentencePieceProto.ParseError error " +
                         std::to_string(static_cast<int>(code)) + ".)"),
      code_(code) {}

namespace {

using Bytes = std::span<const std::uint8_t>;

// (1 << 3) | 2 is 10, the key byte that tags a piece.
constexpr std::uint64_t pieceKey = (1 << 3) | 2;  // field 1, length-delimited
// (2 << 3) | 5 is 21.
constexpr std::uint64_t scoreKey = (2 << 3) | 5;  // field 2, 32-bit

[[noreturn]] void fail(ParseError::Code code) { throw ParseError(code); }

// A little-endian base-128 varint in [offset, end); the tenth byte adds only bit 63.
std::uint64_t readVarint(Bytes bytes, size_t end, size_t& offset) {
    std::uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (offset >= end) fail(ParseError::Code::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        // After nine bytes, 63 bits are filled, so a continuation bit on the tenth byte means an
        // eleventh byte, which is invalidData.
        if (k == 9) {
            if (byte & 0x80) fail(ParseError::Code::invalidData);
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80)) return value;
    }
    fail(ParseError::Code::invalidData);
}

// Moves past `length` bytes; a length that does not fit before `end` (or at all) is an unexpected end.
void advance(std::uint64_t length, size_t end, size_t& offset) {
    // Lengths from 2^63 up fail before the comparison, so the cast to size_t below never
    // truncates.
    if (length >= (std::uint64_t{1} << 63) || length > end - offset) fail(ParseError::Code::unexpectedEnd);
    offset += static_cast<size_t>(length);
}

// A length-delimited field's length, checked to fit before `end`; the offset is left at its first byte.
size_t readLength(Bytes bytes, size_t end, size_t& offset) {
    const std::uint64_t length = readVarint(bytes, end, offset);
    // The check runs on a copy of the offset, so the caller reads the bytes and then moves past
    // them itself.
    size_t probe = offset;
    advance(length, end, probe);
    return static_cast<size_t>(length);
}

void skipField(std::uint64_t key, Bytes bytes, size_t end, size_t& offset) {
    // The key's low three bits are the wire type. Types 3, 4, 6 and 7 are rejected instead of
    // skipped.
    switch (key & 7) {
        case 0: readVarint(bytes, end, offset); return;
        case 1: advance(8, end, offset); return;
        case 2: advance(readVarint(bytes, end, offset), end, offset); return;
        case 5: advance(4, end, offset); return;
        default: fail(ParseError::Code::invalidData);
    }
}

Piece parsePiece(Bytes bytes, size_t start, size_t end) {
    Piece piece;
    size_t offset = start;
    // A field repeated inside one piece overwrites the earlier value, so the last one wins.
    while (offset < end) {
        const std::uint64_t key = readVarint(bytes, end, offset);
        if (key == pieceKey) {
            const size_t length = readLength(bytes, end, offset);
            const std::string_view text(reinterpret_cast<const char*>(bytes.data() + offset), length);
            if (!platform::isValidUTF8(text)) fail(ParseError::Code::invalidUtf8);
            piece.piece.assign(text);
            offset += length;
        } else if (key == scoreKey) {
            size_t scoreStart = offset;
            advance(4, end, offset);
            std::uint32_t bits = 0;
            // Bytes are taken from last to first so the first byte ends lowest: 00 00 80 3F gives
            // 0x3F800000, which is 1.0f.
            for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[scoreStart + static_cast<size_t>(i)];
            static_assert(sizeof(float) == sizeof(bits) && std::numeric_limits<float>::is_iec559);
            std::memcpy(&piece.score, &bits, sizeof bits);
        } else {
            skipField(key, bytes, end, offset);
        }
    }
    return piece;
}

}  // namespace

std::vector<Piece> parse(std::span<const std::uint8_t> data) {
    std::vector<Piece> pieces;
    size_t offset = 0;
    const size_t end = data.size();
    while (offset < end) {
        const std::uint64_t key = readVarint(data, end, offset);
        if (key == pieceKey) {
            const size_t length = readLength(data, end, offset);
            // The piece's end, offset + length, was checked by readLength, so its fields cannot
            // read past it into the next top-level field.
            pieces.push_back(parsePiece(data, offset, offset + length));
            offset += length;
        } else {
            skipField(key, data, end, offset);
        }
    }
    return pieces;
}

}  // namespace vokaline::SentencePieceProto

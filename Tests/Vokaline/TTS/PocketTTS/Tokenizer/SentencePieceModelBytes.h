/*
 * Writes SentencePiece model bytes by hand in the protocol buffer wire format, so tests can build
 * both valid and deliberately malformed models. varint, lengthDelimited and scoreField each make
 * one field, and operator+ joins them. pieceMessage nests a text field 1 and a fixed 32-bit score
 * field 2 inside a top-level field 1, and modelOf lays those messages end to end in piece order.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline::testing {

// Serialized SentencePiece model bytes, written field by field.
using ModelBytes = std::vector<std::uint8_t>;

// Base-128 with the low group first and the high bit set when more bytes follow. For example, 300
// gives 0xAC (44 | 0x80) and then 0x02. The do-while gives zero a single byte.
inline ModelBytes varint(std::uint64_t value) {
    ModelBytes out;
    do {
        const auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        out.push_back(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

inline ModelBytes operator+(ModelBytes a, const ModelBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline ModelBytes lengthDelimited(int field, const ModelBytes& payload) {
    // The key is field << 3 | 2, the length-delimited wire type, so field 1 gives 0x0A.
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(payload.size()) + payload;
}

inline ModelBytes textBytes(std::string_view text) { return ModelBytes(text.begin(), text.end()); }

inline ModelBytes scoreField(float score) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &score, sizeof bits);
    // Field 2 with wire type 5 is followed by exactly four value bytes, lowest first.
    ModelBytes out = varint(2 << 3 | 5);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

// One top-level piece message with the fields given.
inline ModelBytes pieceMessage(std::optional<std::string_view> text, std::optional<float> score) {
    ModelBytes body;
    // A missing text or score leaves that field out, so tests can build pieces that lack either
    // one.
    if (text) body = body + lengthDelimited(1, textBytes(*text));
    if (score) body = body + scoreField(*score);
    return lengthDelimited(1, body);
}

struct TestPiece {
    std::string text;
    float score;
};

inline ModelBytes modelOf(const std::vector<TestPiece>& pieces) {
    ModelBytes out;
    for (const TestPiece& piece : pieces) out = out + pieceMessage(piece.text, piece.score);
    return out;
}

}  // namespace vokaline::testing

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Reads the vocabulary (each piece's text and score) out of a serialized
// SentencePiece model; every other part of the model is skipped.
namespace vokaline::SentencePieceProto {

struct Piece {
    std::string piece;  // "" when the model leaves it out
    float score = 0;    // 0 when the model leaves it out

    friend bool operator==(const Piece&, const Piece&) = default;
};

// Malformed model data. The cases have no texts of their own; the description
// is the generic one with the case's number.
class ParseError : public std::runtime_error {
public:
    enum class Code {
        invalidData = 0,    // a varint over 10 bytes, or wire type 3, 4, 6 or 7
        unexpectedEnd = 1,  // a read past the data or past the enclosing piece
        invalidUtf8 = 2,    // a piece text that is not UTF-8
    };

    explicit ParseError(Code code);
    Code code() const noexcept { return code_; }

    friend bool operator==(const ParseError& a, const ParseError& b) noexcept { return a.code_ == b.code_; }

private:
    Code code_;
};

// The pieces in file order (a piece's id is its index). Throws ParseError;
// never returns a partial list.
std::vector<Piece> parse(std::span<const std::uint8_t> data);

}  // namespace vokaline::SentencePieceProto

template <>
struct std::hash<vokaline::SentencePieceProto::ParseError> {
    size_t operator()(const vokaline::SentencePieceProto::ParseError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.code()));
    }
};

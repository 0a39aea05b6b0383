#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vokaline {

// The states of a character in a word: its first character (of two or more),
// an inner one, its last one, or a word of its own.
enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };

// The word-cutting model's natural-log probabilities: the state of a run's
// first character, the move from one state to the next, and what each state
// emits per character (keyed by the character's one scalar). An immutable value.
class MandarinJiebaHmmTables {
public:
    using Vector = std::array<double, 4>;  // indexed by the state's raw value
    using Emission = std::unordered_map<char32_t, Vector>;

    // The emission of a character the table lacks, in every state.
    static constexpr double unknownCharLogProb = -3.14e38;

    class LoadError : public std::runtime_error {
    public:
        enum class Kind { truncated, wrongSize };
        static LoadError truncated(const std::string& name);
        static LoadError wrongSize(const std::string& name, std::uintmax_t expected, std::uintmax_t actual);
        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }

    private:
        LoadError(Kind kind, std::string name, const std::string& description);
        Kind kind_;
        std::string name_;
    };

    // The three files' bytes, as written.
    struct Encoded {
        std::string start;
        std::string trans;
        std::string emit;
    };

    MandarinJiebaHmmTables(Vector start, std::array<Vector, 4> trans, Emission emit);

    // 16 bytes of start, 64 of transitions (row-major) and 20-byte emission
    // records (u32 code point, four values), all little-endian float32.
    // Throws LoadError.
    static MandarinJiebaHmmTables parse(std::string_view startData, std::string_view transData,
                                        std::string_view emitData);
    // The three files of the folder, start and transitions refused by their
    // size before they are read. Throws LoadError, or the platform's
    // PosixError unchanged (missing, unreadable, not a regular file, larger
    // than the speech-synthesis read limit).
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    // The tables in the files' format: values narrowed to float32, emission
    // records in ascending code-point order.
    Encoded encoded() const;

    const Vector& start() const { return start_; }
    const std::array<Vector, 4>& trans() const { return trans_; }
    const Emission& emit() const { return emit_; }

private:
    Vector start_;
    std::array<Vector, 4> trans_;
    Emission emit_;
};

// Cuts a run of characters into words with the four-state model, decoded by
// Viterbi. Consults no dictionary. An immutable value.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables);

    // The words in order; joined they give back the text. Never fails.
    std::vector<std::string> segment(std::string_view text) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace vokaline

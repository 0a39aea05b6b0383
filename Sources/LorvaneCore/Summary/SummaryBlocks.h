#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// The optional blocks the user wants in thematic summaries, as a bit set over a
// 64-bit raw value. Bits above the four known ones are kept but mean nothing.
struct SummaryBlocks {
    int64_t rawValue = 0;

    static constexpr int64_t tags = 1;       // the tag line ("tags")
    static constexpr int64_t callouts = 2;   // callouts in the body ("callout")
    static constexpr int64_t quotes = 4;     // quotes in the body ("quote")
    static constexpr int64_t checklist = 8;  // the checklist of next steps ("checklist")
    static constexpr int64_t standard = 15;  // all four

    bool contains(int64_t blocks) const { return (rawValue & blocks) == blocks; }
    void insert(int64_t blocks) { rawValue |= blocks; }
    void remove(int64_t blocks) { rawValue &= ~blocks; }
    SummaryBlocks operator|(SummaryBlocks other) const { return {rawValue | other.rawValue}; }
    SummaryBlocks operator&(SummaryBlocks other) const { return {rawValue & other.rawValue}; }
    friend bool operator==(SummaryBlocks, SummaryBlocks) = default;

    // The prompt's note on the blocks left out: "\n\nВ этот раз: " + phrases
    // joined by "; " + ".", or "" when all four are wanted.
    std::string exclusionPrompt() const;

    // The bare raw value.
    nlohmann::json toJSON() const;
    static SummaryBlocks fromJSON(const nlohmann::json& json);
};

}  // namespace lorvane

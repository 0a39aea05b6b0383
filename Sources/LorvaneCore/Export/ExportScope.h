#pragma once

#include "LorvaneCore/Export/ExportOptions.h"

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>

namespace lorvane {

// What the user ticks for an export: a set of bits over a signed integer,
// stored in the settings and in JSON as the bare integer.
struct ExportScope {
    int64_t rawValue = 0;

    constexpr ExportScope() = default;
    constexpr explicit ExportScope(int64_t raw) : rawValue(raw) {}
    constexpr ExportScope(std::initializer_list<ExportScope> members) {
        for (ExportScope member : members) rawValue |= member.rawValue;
    }

    static const ExportScope summary;    // 1: the summary
    static const ExportScope readable;   // 2: the readable (language-model) text
    static const ExportScope verbatim;   // 4: the recognised text
    static const ExportScope timecodes;  // 8: time codes
    static const ExportScope speakers;   // 16: speaker names
    static const ExportScope standard;   // 25: summary, time codes and speakers, no text block

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ExportScope member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr bool isSubset(ExportScope other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSuperset(ExportScope other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(ExportScope other) const { return (rawValue & other.rawValue) == 0; }
    constexpr void insert(ExportScope member) { rawValue |= member.rawValue; }
    constexpr void remove(ExportScope member) { rawValue &= ~member.rawValue; }

    friend constexpr ExportScope operator|(ExportScope a, ExportScope b) {
        return ExportScope(a.rawValue | b.rawValue);
    }
    friend constexpr ExportScope operator&(ExportScope a, ExportScope b) {
        return ExportScope(a.rawValue & b.rawValue);
    }
    friend constexpr ExportScope operator^(ExportScope a, ExportScope b) {
        return ExportScope(a.rawValue ^ b.rawValue);
    }
    // Set difference: the members of `a` that are not in `b`.
    friend constexpr ExportScope operator-(ExportScope a, ExportScope b) {
        return ExportScope(a.rawValue & ~b.rawValue);
    }
    friend constexpr bool operator==(ExportScope, ExportScope) = default;

    // The export options this scope asks for: time codes, speakers and summary
    // as ticked; the transcript when the readable or the recognised text is
    // ticked, the readable one only when the recognised one is not; the header
    // always; no title; texts in `language`.
    ExportOptions options(InterfaceLanguage language) const;
    // The same in the interface language of the shared settings at the moment
    // of the call (defined beside the settings, which the exporters never read).
    ExportOptions options() const;

    nlohmann::json toJSON() const;
    // Any JSON integer; platform::DecodingError otherwise.
    static ExportScope fromJSON(const nlohmann::json& json);
};

inline constexpr ExportScope ExportScope::summary{1};
inline constexpr ExportScope ExportScope::readable{2};
inline constexpr ExportScope ExportScope::verbatim{4};
inline constexpr ExportScope ExportScope::timecodes{8};
inline constexpr ExportScope ExportScope::speakers{16};
inline constexpr ExportScope ExportScope::standard{25};

}  // namespace lorvane

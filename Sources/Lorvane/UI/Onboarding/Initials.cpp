/*
 * Splits the name at spaces and keeps the first character of up to two nonempty pieces,
 * upper-cased. "  ann  lee bo" gives "AL"; an empty or all-blank name gives "?".
 */
#include "Lorvane/UI/Onboarding/Initials.h"

#include "Platform/UnicodeText.h"

namespace lorvane {

std::string initials(std::string_view name) {
    std::string firsts;
    int pieces = 0;
    size_t start = 0;
    while (pieces < 2 && start <= name.size()) {
        const size_t end = std::min(name.find(' ', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (!piece.empty()) {
            firsts += platform::characterPrefix(piece, 1);
            ++pieces;
        }
        start = end + 1;
    }
    if (pieces == 0) return "?";
    return platform::uppercasedLocaleIndependent(firsts);
}

}  // namespace lorvane

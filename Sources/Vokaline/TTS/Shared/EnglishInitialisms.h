#pragma once

#include <set>
#include <string>

namespace vokaline::EnglishInitialisms {

// Words read by the names of their letters whenever the lexicon holds those
// letters: "AI" and "US", compared exactly (letter case counts).
const std::set<std::string, std::less<>>& letterNameOverrides();

}  // namespace vokaline::EnglishInitialisms

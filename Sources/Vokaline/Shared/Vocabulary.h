#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace vokaline {

// A recognizer's vocabulary: token id → text piece. Word-initial pieces begin
// with "▁".
using Vocabulary = std::unordered_map<int64_t, std::string>;

// A vocabulary document in either form: an array of strings (id = index) or an
// object of strings whose decimal keys are the ids (other keys skipped; keys in
// byte order, so the later one wins a repeated id). None for any other shape.
std::optional<Vocabulary> vocabularyFromJSON(const nlohmann::json& json);

}  // namespace vokaline

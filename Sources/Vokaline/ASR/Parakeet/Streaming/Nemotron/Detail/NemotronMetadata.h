#pragma once

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

// Reading a Nemotron "metadata.json". A value counts when it is a whole
// number under the readers' one integer rule (platform::integralNumber): 224
// and 224.0 alike; a fraction, a text, a Boolean, null or a number beyond the
// signed 64-bit range is a value of another kind, so the key's default.
namespace vokaline::nemotron {

inline constexpr std::uintmax_t maximumMetadataBytes = 4 * 1024 * 1024;

// The file's top-level object; the read and parse errors pass unchanged, any
// other top level fails with ASRError.processingFailed(formatError).
nlohmann::json readMetadataObject(const std::filesystem::path& file, const std::string& formatError);

std::optional<int64_t> wholeNumber(const nlohmann::json& object, const char* key);
// An array of whole numbers only.
std::optional<std::vector<int64_t>> wholeNumbers(const nlohmann::json& object, const char* key);

// The thirteen fields, each from its key or from `defaults`.
void readModelShape(const nlohmann::json& object, const NemotronModelShape& defaults, NemotronModelShape& shape);

}  // namespace vokaline::nemotron

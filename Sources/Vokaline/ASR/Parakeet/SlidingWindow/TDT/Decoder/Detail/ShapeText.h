#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// "[1, 512, 188]"
std::string bracketedShape(const std::vector<int64_t>& shape);
// "1x640x2", or the dimensions joined by another separator
std::string joinedShape(const std::vector<int64_t>& shape, const char* separator = "x");
// A data type as its raw value in decimal ("65568").
std::string rawTypeText(int32_t rawValue);

}  // namespace vokaline

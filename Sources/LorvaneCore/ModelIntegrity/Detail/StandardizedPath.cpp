/*
 * For example "a/./b/../c/" normalizes to "a/c/" and then loses its trailing slash, giving "a/c".
 */
#include "LorvaneCore/ModelIntegrity/Detail/StandardizedPath.h"

namespace lorvane {

std::string standardizedPath(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace lorvane

/*
 * Builds a file error's Russian text from its code and the file's name.
 */
#include "Platform/Files/FileError.h"

namespace platform {

std::string FileError::localizedDescription(DescriptionLanguage language) const {
    if (language == DescriptionLanguage::english) return what();
    // A path ending in a separator, such as "/docs/report/", has no filename, so its parent
    // "/docs/report" supplies the name "report".
    const std::filesystem::path named = path_.has_filename() ? path_ : path_.parent_path();
    const std::string name = "«" + named.filename().string() + "»";
    if (code_ == Code::fileNoSuchFile) return "Файл " + name + " не существует.";
    return "Файл " + name + " не удалось открыть: он повреждён или в неподходящем формате.";
}

}  // namespace platform

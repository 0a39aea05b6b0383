#include "Platform/LocalizedDescription.h"

#include "Platform/Files/FileError.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Http/URLError.h"

namespace platform {

std::string localizedDescription(const std::exception& error, DescriptionLanguage language) {
    if (const auto* url = dynamic_cast<const http::URLError*>(&error)) return url->localizedDescription(language);
    if (const auto* posix = dynamic_cast<const PosixError*>(&error)) return posix->localizedDescription(language);
    if (const auto* file = dynamic_cast<const FileError*>(&error)) return file->localizedDescription(language);
    return error.what();
}

std::string localizedDescription(const std::exception& error) {
    return localizedDescription(error, descriptionLanguage());
}

std::string localizedDescription(const std::exception_ptr& error, const std::string& unknown) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return localizedDescription(caught);
    } catch (...) {
        return unknown;
    }
}

}  // namespace platform

/*
 * Turns an exception into user-facing text in English or Russian. localizedDescription tests the
 * error's dynamic type in a fixed order. Platform errors with their own translations come first.
 * For Russian only, domain errors come next, then system errors whose code is a POSIX number,
 * which are rebuilt as a PosixError to borrow its Russian text. Everything else falls back to
 * what(). The overload without a language reads the process-wide language, and the exception_ptr
 * overload rethrows to recover the type.
 */
#include "Platform/LocalizedDescription.h"

#include "Platform/Files/FileError.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Http/DomainError.h"
#include "Platform/Http/URLError.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

namespace {

// A system error of the POSIX numbers (what the standard library's file and
// thread errors carry); other categories keep their own text.
std::optional<PosixError> posixErrorOf(const std::system_error& error) {
    const std::error_category& category = error.code().category();
    if (category != std::generic_category() && category != std::system_category()) return std::nullopt;
    const int code = error.code().value();
    // Only codes 1 through 133 become a PosixError; zero, negative and larger codes keep the
    // error's own what() text.
    if (code <= 0 || code > 133) return std::nullopt;
    return PosixError(code);
}

std::string quotedName(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // The last path component in guillemets, or the whole path when it has no file name;
    // "/tmp/a.txt" gives «a.txt».
    return "«" + (name.empty() ? path.string() : name) + "»";
}

std::string russianFileSystemDescription(const std::filesystem::filesystem_error& error, const PosixError& posix) {
    std::string text = posix.localizedDescription(DescriptionLanguage::russian);
    if (!error.path1().empty()) text += ": " + quotedName(error.path1());
    if (!error.path2().empty()) text += ", " + quotedName(error.path2());
    return text;
}

std::string russianDomainDescription(const DomainError& error) {
    // A Russian text carried by the error wins, then the error's own what() text, and last a
    // generic Russian message naming the domain and the code.
    if (error.russianDescription()) return *error.russianDescription();
    if (error.hasOwnDescription()) return error.what();
    return "Не удалось завершить операцию. (Ошибка " + error.domain() + " " + std::to_string(error.code()) + ".)";
}

}  // namespace

std::string localizedDescription(const std::exception& error, DescriptionLanguage language) {
    if (const auto* url = dynamic_cast<const http::URLError*>(&error)) return url->localizedDescription(language);
    if (const auto* posix = dynamic_cast<const PosixError*>(&error)) return posix->localizedDescription(language);
    if (const auto* file = dynamic_cast<const FileError*>(&error)) return file->localizedDescription(language);
    // English requests stop here, so the domain and system-error branches below only ever produce
    // Russian.
    if (language == DescriptionLanguage::english) return error.what();
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) return russianDomainDescription(*domain);
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto posix = posixErrorOf(*system);
        if (!posix) return error.what();
        // A filesystem_error is a system_error, so it is tested inside this branch to append the
        // paths it names, as in "<text>: «a», «b»".
        if (const auto* files = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
            return russianFileSystemDescription(*files, *posix);
        return posix->localizedDescription(DescriptionLanguage::russian);
    }
    return error.what();
}

std::string localizedDescription(const std::exception& error) {
    return localizedDescription(error, descriptionLanguage());
}

std::string localizedDescription(const std::exception_ptr& error, const std::string& unknown) {
    try {
        // Rethrowing is the only way to reach the stored exception's type; anything not derived
        // from std::exception lands in catch(...).
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return localizedDescription(caught);
    } catch (...) {
        return unknown;
    }
}

}  // namespace platform

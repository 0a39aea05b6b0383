/*
 * Turns dropped bytes into a file on disk, and turns a failure of that step into a message fit for
 * the log.
 */
#include "Lorvane/UI/Drop/DroppedCopy.h"

#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

namespace lorvane {

std::filesystem::path writeDroppedCopy(std::string_view bytes, const std::string& fileName) {
    const std::filesystem::path folder =
        platform::makeUniquePrivateFolder(platform::folders::makePrivateTemporary(), "Дропнутое-");
    const std::filesystem::path copy = folder / fileName;
    // Mode 0600 leaves the copy readable and writable by its owner alone.
    platform::writeFileAtomically(bytes, copy, 0600);
    return copy;
}

std::string droppedCopyFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the catch clauses below sort the stored error by its type.
        std::rethrow_exception(error);
    } catch (const std::filesystem::filesystem_error& failure) {
        // Its own text names the paths; the code alone says what went wrong.
        return platform::posixError(failure.code().value()).localizedDescription(platform::descriptionLanguage());
    } catch (...) {
        return platform::localizedDescription(std::current_exception(), "неизвестная ошибка");
    }
}

}  // namespace lorvane

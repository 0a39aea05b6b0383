/*
 * Maps each error kind to its Russian description, which becomes the exception's what().
 */
#include "LorvaneCore/Export/ExportError.h"

#include <string>

namespace lorvane {

ExportError::ExportError(Kind kind) : std::runtime_error(std::string(errorDescription(kind))), kind_(kind) {}

std::string_view ExportError::errorDescription(Kind kind) {
    switch (kind) {
        case Kind::docxFailed: return "Не удалось собрать документ .docx";
        case Kind::pdfNeedsApplication: return "PDF собирается только в приложении";
    }
    // Reached only for a value outside Kind, giving an empty message.
    return {};
}

}  // namespace lorvane

/*
 * Builds the two-kind PDF failure. write hands `done` a printFailed Failure at once, before it
 * returns.
 */
#include "Lorvane/App/PDFExporter.h"

namespace lorvane::PDFExporter {

// The message depends only on the kind: one text for loadFailed and another for printFailed.
Failure::Failure(Kind kind)
    : std::runtime_error(kind == Kind::loadFailed ? "Не удалось загрузить страницу для PDF"
                                                  : "Не удалось напечатать PDF"),
      kind_(kind) {}

void write(const std::string&, const std::filesystem::path&, std::function<void(std::exception_ptr)> done) {
    done(std::make_exception_ptr(Failure(Failure::Kind::printFailed)));
}

}  // namespace lorvane::PDFExporter

/*
 * Turns a Failure kind into its Russian message and hands each export to the shared renderer,
 * failing at once with printFailed when no Qt application exists.
 */
#include "Lorvane/App/PDF/PDFExporter.h"

#include "Lorvane/App/PDF/PDFPageRenderer.h"

#include <QCoreApplication>

namespace lorvane::PDFExporter {

namespace {

std::string description(Failure::Kind kind, const std::string& detail) {
    switch (kind) {
        // Only loadFailed carries the engine's detail; printFailed ignores it.
        case Failure::Kind::loadFailed: return "Не удалось собрать страницу: " + detail;
        case Failure::Kind::printFailed: return "Не удалось напечатать PDF";
    }
    // Reached only for a value outside the enum, which gets the same text as printFailed.
    return "Не удалось напечатать PDF";
}

}  // namespace

Failure::Failure(Kind kind, const std::string& detail) : std::runtime_error(description(kind, detail)), kind_(kind) {}

void write(const std::string& html, const std::filesystem::path& destination,
           std::function<void(std::exception_ptr error)> done) {
    // The page engine lives in the window's application; without one there is none.
    if (!QCoreApplication::instance()) return done(std::make_exception_ptr(Failure(Failure::Kind::printFailed)));
    PDFPageRenderer::shared().write(html, destination, std::move(done));
}

}  // namespace lorvane::PDFExporter

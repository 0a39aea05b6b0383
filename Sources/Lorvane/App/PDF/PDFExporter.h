#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace lorvane::PDFExporter {

// Why a PDF could not be made. The descriptions exist in Russian only.
class Failure : public std::runtime_error {
public:
    enum class Kind { loadFailed, printFailed };
    // `detail` is the page engine's own text of a load failure.
    explicit Failure(Kind kind, const std::string& detail = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Lays the HTML page out off screen and prints it to an A4 PDF at
// `destination` (18 mm margins above and below, 16 mm at the sides, one CSS
// pixel to the point), then calls `done` once on the GUI thread: null on
// success, else a Failure. The page fetches nothing, and an earlier file at
// the destination survives every failure. Call it on the GUI thread of a
// running application; the page engine starts at the first call.
void write(const std::string& html, const std::filesystem::path& destination,
           std::function<void(std::exception_ptr error)> done);

}  // namespace lorvane::PDFExporter

#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace lorvane::PDFExporter {

// Why a PDF could not be made.
class Failure : public std::runtime_error {
public:
    enum class Kind { loadFailed, printFailed };
    explicit Failure(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Lays the HTML page out off screen and prints it to an A4 PDF at `destination`,
// then calls `done` once on the GUI thread: null on success, else the error.
// This build has no page renderer yet, so every call fails with printFailed.
void write(const std::string& html, const std::filesystem::path& destination,
           std::function<void(std::exception_ptr error)> done);

}  // namespace lorvane::PDFExporter

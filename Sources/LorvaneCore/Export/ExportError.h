#pragma once

#include <stdexcept>
#include <string_view>

namespace lorvane {

// Failures of the exporters, with their Russian description as what().
class ExportError : public std::runtime_error {
public:
    enum class Kind { docxFailed, pdfNeedsApplication };

    explicit ExportError(Kind kind);

    Kind kind() const noexcept { return kind_; }
    static std::string_view errorDescription(Kind kind);

    friend bool operator==(const ExportError& a, const ExportError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace lorvane

#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// The error of the whole updater. Its description (what()) is Russian only and
// is shown as it is in both interface languages.
class UpdateInstallerError : public std::runtime_error {
public:
    enum class Kind {
        httpStatus,
        extractionFailed,
        invalidBundle,
        network,
        invalidManifest,
        archiveTooLarge,
        checksumMismatch,
        appNotWritable,
    };

    static UpdateInstallerError httpStatus(long code);
    static UpdateInstallerError extractionFailed(const std::string& detail);
    static UpdateInstallerError invalidBundle(const std::string& detail);
    static UpdateInstallerError network();
    static UpdateInstallerError invalidManifest();
    static UpdateInstallerError archiveTooLarge();
    static UpdateInstallerError checksumMismatch();
    static UpdateInstallerError appNotWritable();

    Kind kind() const noexcept { return kind_; }
    long statusCode() const noexcept { return statusCode_; }  // httpStatus
    const std::string& detail() const noexcept { return detail_; }

    // The same case with equal payloads.
    friend bool operator==(const UpdateInstallerError& a, const UpdateInstallerError& b) {
        return a.kind_ == b.kind_ && a.statusCode_ == b.statusCode_ && a.detail_ == b.detail_;
    }

private:
    UpdateInstallerError(Kind kind, const std::string& description, long statusCode = 0, std::string detail = {});

    Kind kind_;
    long statusCode_;
    std::string detail_;
};

}  // namespace lorvane

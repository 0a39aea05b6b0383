#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// An audio file that cannot be opened or read: the file's name (its last path
// component, never the full path) and the decoder's reason.
class AudioFileError : public std::runtime_error {
public:
    enum class Operation { open, read };

    AudioFileError(Operation operation, std::string fileName, std::string reason);

    Operation operation() const { return operation_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& reason() const { return reason_; }

private:
    Operation operation_;
    std::string fileName_;
    std::string reason_;
};

}  // namespace platform

#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// What a stand-in for a desktop-platform call throws where the original
// platform raises an exception instead of returning an error: a name and,
// usually, a reason. Only LorvaneExceptionTrap turns it into an error value.
class PlatformException : public std::exception {
public:
    explicit PlatformException(std::string name, std::optional<std::string> reason = std::nullopt)
        : name_(std::move(name)), reason_(std::move(reason)) {}

    const std::string& name() const noexcept { return name_; }
    const std::optional<std::string>& reason() const noexcept { return reason_; }
    // The reason, else the name.
    const char* what() const noexcept override { return reason_ ? reason_->c_str() : name_.c_str(); }

private:
    std::string name_;
    std::optional<std::string> reason_;
};

}  // namespace platform

#pragma once

#include <stdexcept>
#include <string_view>

namespace lorvane {

// The speech engine's own refusals, with their Russian description as what();
// a model in a format this build cannot run is described in the interface
// language (platform::descriptionLanguage()), as the user reads it.
class SpeechEngineError : public std::runtime_error {
public:
    enum class Kind { notLoaded, reentrantCall, emptyResult, modelFormatUnsupported };
    explicit SpeechEngineError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    static std::string_view errorDescription(Kind kind);

private:
    Kind kind_;
};

}  // namespace lorvane

#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// The failures of a link import, each with its Russian text.
class LinkImportError : public std::runtime_error {
public:
    enum class Kind { unsupportedLink, downloadFailed, downloaderMissing, nothingDownloaded };

    // "Не знаю, что делать со ссылкой: <text>"
    static LinkImportError unsupportedLink(const std::string& text);
    // "Не удалось загрузить по ссылке: <text>"
    static LinkImportError downloadFailed(const std::string& text);
    static LinkImportError downloaderMissing();
    // "По ссылке ничего не загрузилось"
    static LinkImportError nothingDownloaded();

    Kind kind() const noexcept { return kind_; }
    // The link of unsupportedLink, the cause of downloadFailed; empty otherwise.
    const std::string& text() const noexcept { return text_; }

private:
    LinkImportError(Kind kind, const std::string& description, std::string text = {})
        : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace lorvane

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lorvane {

// Every failure of a Bot API request, with its Russian description.
class TelegramError : public std::runtime_error {
public:
    enum class Kind { httpError, fileTooLarge, transport, conflict, unauthorized, malformedResponse };

    // "Telegram ответил <status>: <text>"
    static TelegramError httpError(int status, const std::string& text);
    // "Файл <size> — больше, чем бот может скачать"
    static TelegramError fileTooLarge(std::int64_t bytes);
    // "Нет связи с Telegram: <text>"
    static TelegramError transport(const std::string& text);
    static TelegramError conflict();
    static TelegramError unauthorized();
    static TelegramError malformedResponse();

    Kind kind() const noexcept { return kind_; }
    // The status of `httpError`, 0 otherwise.
    int status() const noexcept { return status_; }
    // The text of `httpError` and `transport`, empty otherwise.
    const std::string& text() const noexcept { return text_; }
    // The size of `fileTooLarge`, 0 otherwise.
    std::int64_t bytes() const noexcept { return bytes_; }

private:
    TelegramError(Kind kind, const std::string& description, int status, std::string text, std::int64_t bytes)
        : std::runtime_error(description), kind_(kind), status_(status), text_(std::move(text)), bytes_(bytes) {}

    Kind kind_;
    int status_;
    std::string text_;
    std::int64_t bytes_;
};

}  // namespace lorvane

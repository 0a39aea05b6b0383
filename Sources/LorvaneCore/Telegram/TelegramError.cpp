/*
 * Builds each kind of TelegramError through a named factory that pairs the Russian description
 * handed to std::runtime_error with the fields that kind carries: status and raw text for HTTP
 * errors, raw text for transport failures, and the byte count for oversized files.
 */
#include "LorvaneCore/Telegram/TelegramError.h"

#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Text/OneLineText.h"

namespace lorvane {

TelegramError TelegramError::httpError(int status, const std::string& text) {
    // The server's own words are shown as one bounded line; text() keeps them whole.
    return TelegramError(Kind::httpError, "Telegram ответил " + std::to_string(status) + ": " + oneLineText(text),
                         status, text, 0);
}

TelegramError TelegramError::fileTooLarge(std::int64_t bytes) {
    // A zero or negative size is shown as zero bytes, because the formatter takes an unsigned
    // count; bytes() still returns the value as it was given.
    std::string size =
        formattedByteCount(bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0, InterfaceLanguage::russian);
    return TelegramError(Kind::fileTooLarge, "Файл " + size + " — больше, чем бот может скачать", 0, "", bytes);
}

TelegramError TelegramError::transport(const std::string& text) {
    return TelegramError(Kind::transport, "Нет связи с Telegram: " + text, 0, text, 0);
}

TelegramError TelegramError::conflict() {
    return TelegramError(Kind::conflict, "Тот же бот уже запущен на другой машине", 0, "", 0);
}

TelegramError TelegramError::unauthorized() {
    return TelegramError(Kind::unauthorized, "Токен бота не подошёл", 0, "", 0);
}

TelegramError TelegramError::malformedResponse() {
    return TelegramError(Kind::malformedResponse, "Telegram ответил неожиданным образом", 0, "", 0);
}

}  // namespace lorvane

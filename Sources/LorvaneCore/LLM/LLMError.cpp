/*
 * Builds each LLMError kind with its Russian what() text. Only http keeps a status, and the single
 * text_ field serves as body() for http and as reason() for malformedResponse.
 */
#include "LorvaneCore/LLM/LLMError.h"

#include "LorvaneCore/Text/UnicodeText.h"

namespace lorvane {

namespace {

// A longer body is cut to this many characters in what(), while body() still holds it whole.
constexpr size_t BODY_CHARACTERS_SHOWN = 300;

// Maps a status to its phrase: 401 and 403 share one, every 5xx another, and any unlisted code,
// 3xx included, falls to the generic rejection.
std::string statusText(long status) {
    if (status == 401 || status == 403) return "Ключ доступа не принят";
    if (status == 402) return "Недостаточно средств на счёте провайдера";
    if (status == 429) return "Провайдер просит подождать — слишком часто";
    if (status >= 500 && status <= 599) return "Провайдер отвечает ошибкой";
    return "Запрос отклонён";
}

}  // namespace

LLMError::LLMError(Kind kind, long status, std::string text, const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status), text_(std::move(text)) {}

std::string LLMError::httpDescription(long status, const std::string& body) {
    // For 429 and the body "slow down" this gives "<429 phrase> (429): slow down"; an empty body
    // leaves just "<429 phrase> (429)".
    std::string description = statusText(status) + " (" + std::to_string(status) + ")";
    if (!body.empty()) description += ": " + characterPrefix(body, BODY_CHARACTERS_SHOWN);
    return description;
}

LLMError LLMError::http(long status, std::string body) {
    // The description is built before body is moved into the error, because the move would leave
    // it empty.
    std::string description = httpDescription(status, body);
    return LLMError(Kind::http, status, std::move(body), description);
}

LLMError LLMError::malformedResponse(std::string reason) {
    std::string description = "Не удалось разобрать ответ модели: " + reason;
    return LLMError(Kind::malformedResponse, 0, std::move(reason), description);
}

LLMError LLMError::notConfigured() {
    return LLMError(Kind::notConfigured, 0, {}, "Языковая модель не настроена: укажите адрес, модель и ключ");
}

LLMError LLMError::emptyResponse() { return LLMError(Kind::emptyResponse, 0, {}, "Модель вернула пустой ответ"); }

LLMError LLMError::cancelled() { return LLMError(Kind::cancelled, 0, {}, "Отменено"); }

LLMError LLMError::invalidKey() {
    return LLMError(Kind::invalidKey, 0, {},
                    "Ключ доступа содержит перевод строки или нулевой символ — вставьте ключ заново");
}

}  // namespace lorvane

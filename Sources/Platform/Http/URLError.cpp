/*
 * Gives each URLError code a fixed English and Russian text. An error made from a code alone has
 * the English text as what(); one made with a description uses that text instead and keeps it.
 * localizedDescription gives what() in English, or the code's Russian text with any own text
 * appended in parentheses.
 */
#include "Platform/Http/URLError.h"

namespace platform::http {

namespace {

struct Texts {
    const char* english;
    const char* russian;
};

// cannotFindHost and dnsLookupFailed share one text; unknown, and any value outside the listed
// cases, reaches the generic text after the switch.
Texts standardTexts(URLError::Code code) {
    switch (code) {
        case URLError::Code::cancelled: return {"cancelled", "отменено"};
        case URLError::Code::badURL: return {"unsupported URL", "неподдерживаемый адрес"};
        case URLError::Code::timedOut: return {"The request timed out.", "Время ожидания запроса истекло."};
        case URLError::Code::cannotFindHost:
        case URLError::Code::dnsLookupFailed:
            return {"A server with the specified hostname could not be found.",
                    "Не удалось найти сервер с указанным именем."};
        case URLError::Code::cannotConnectToHost:
            return {"Could not connect to the server.", "Не удалось подключиться к серверу."};
        case URLError::Code::networkConnectionLost:
            return {"The network connection was lost.", "Сетевое соединение было потеряно."};
        case URLError::Code::notConnectedToInternet:
            return {"The Internet connection appears to be offline.", "Похоже, нет подключения к интернету."};
        case URLError::Code::resourceUnavailable:
            return {"The requested resource is unavailable.", "Запрошенный ресурс недоступен."};
        case URLError::Code::secureConnectionFailed:
            return {"An SSL error has occurred and a secure connection to the server cannot be made.",
                    "Произошла ошибка SSL, защищённое соединение с сервером установить нельзя."};
        case URLError::Code::serverCertificateUntrusted:
            return {"The certificate for this server is invalid.", "Сертификат этого сервера недействителен."};
        case URLError::Code::cannotCreateFile: return {"The file could not be created.", "Не удалось создать файл."};
        case URLError::Code::dataLengthExceedsMaximum:
            return {"The resource exceeds the maximum size.", "Ресурс больше допустимого размера."};
        case URLError::Code::unknown: break;
    }
    return {"An unknown error occurred.", "Произошла неизвестная ошибка."};
}

}  // namespace

URLError::URLError(Code code) : std::runtime_error(standardTexts(code).english), code_(code) {}

URLError::URLError(Code code, const std::string& description)
    : std::runtime_error(description), code_(code), ownText_(description) {}

std::string URLError::localizedDescription(DescriptionLanguage language) const {
    if (language == DescriptionLanguage::english) return what();
    const std::string russian = standardTexts(code_).russian;
    // Code::unknown with the description "reset by peer" gives "Произошла неизвестная ошибка.
    // (reset by peer)" in Russian and just "reset by peer" in English.
    return ownText_ ? russian + " (" + *ownText_ + ")" : russian;
}

}  // namespace platform::http

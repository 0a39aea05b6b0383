/*
 * Maps a transport failure's code to fixed Russian text: a timeout, the two host-lookup codes, a
 * refused connection and the two secure-connection codes get their own wording, and every other
 * code falls through to a generic prefix plus the platform's description in the interface
 * language.
 */
#include "LorvaneCore/Shared/NetworkErrorDescription.h"

#include "Platform/Http/URLError.h"

namespace lorvane {

std::string networkErrorDescription(const platform::http::URLError& error) {
    using Code = platform::http::URLError::Code;
    switch (error.code()) {
        case Code::timedOut: return "Сервер не ответил вовремя";
        case Code::cannotFindHost:
        case Code::dnsLookupFailed: return "Не удалось найти сервер";
        case Code::cannotConnectToHost: return "Не удалось подключиться к серверу";
        case Code::secureConnectionFailed:
        case Code::serverCertificateUntrusted: return "Не удалось установить защищённое соединение";
        default: break;
    }
    return "Сбой сети: " + error.localizedDescription(platform::descriptionLanguage());
}

}  // namespace lorvane

/*
 * Checks the Russian network-error texts built by networkErrorDescription. Some URLError codes
 * give fixed sentences, and several codes share one sentence. Other codes give "Сбой сети: "
 * followed by the platform's own description in whichever description language is set.
 */
#include "LorvaneCore/Shared/NetworkErrorDescription.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/Http/URLError.h"

#include <gtest/gtest.h>

using namespace lorvane;
using platform::http::URLError;

TEST(NetworkErrorDescription, RussianTextByCode) {
    struct Case {
        URLError error;
        const char* expected;
    };
    const Case cases[] = {
        {URLError(URLError::Code::timedOut), "Сервер не ответил вовремя"},
        {URLError(URLError::Code::cannotFindHost), "Не удалось найти сервер"},
        {URLError(URLError::Code::dnsLookupFailed), "Не удалось найти сервер"},
        {URLError(URLError::Code::cannotConnectToHost), "Не удалось подключиться к серверу"},
        {URLError(URLError::Code::secureConnectionFailed), "Не удалось установить защищённое соединение"},
        {URLError(URLError::Code::serverCertificateUntrusted), "Не удалось установить защищённое соединение"},
    };
    // The two host-lookup codes share one sentence, as do the two secure-connection codes.
    for (const Case& c : cases) EXPECT_EQ(networkErrorDescription(c.error), c.expected);
}

TEST(NetworkErrorDescription, OtherFailuresCarryThePlatformTextInTheInterfaceLanguage) {
    struct Case {
        URLError error;
        const char* russian;
        const char* english;
    };
    // An unknown code can carry a message: the Russian text puts it in parentheses after the
    // generic platform text, while the English text is the message alone.
    const Case cases[] = {
        {URLError(URLError::Code::networkConnectionLost), "Сбой сети: Сетевое соединение было потеряно.",
         "Сбой сети: The network connection was lost."},
        {URLError(URLError::Code::notConnectedToInternet), "Сбой сети: Похоже, нет подключения к интернету.",
         "Сбой сети: The Internet connection appears to be offline."},
        {URLError(URLError::Code::unknown, "Failure when receiving data"),
         "Сбой сети: Произошла неизвестная ошибка. (Failure when receiving data)",
         "Сбой сети: Failure when receiving data"},
    };
    for (const Case& c : cases) {
        // The description language is a global setting, so it is switched before each call, and
        // the loop leaves it at English.
        platform::setDescriptionLanguage(platform::DescriptionLanguage::russian);
        EXPECT_EQ(networkErrorDescription(c.error), c.russian);
        platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
        EXPECT_EQ(networkErrorDescription(c.error), c.english);
    }
}

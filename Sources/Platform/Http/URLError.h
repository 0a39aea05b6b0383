#pragma once

#include "Platform/DescriptionLanguage.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace platform::http {

// A transport failure of a URL request, with the URL-loading code that names it.
// Its what() is the English text; localizedDescription gives either language.
class URLError : public std::runtime_error {
public:
    enum class Code {
        unknown,
        cancelled,
        badURL,
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        dnsLookupFailed,
        notConnectedToInternet,
        resourceUnavailable,
        secureConnectionFailed,
        serverCertificateUntrusted,
        cannotCreateFile,
        dataLengthExceedsMaximum,
    };

    // The code's standard text.
    explicit URLError(Code code);
    // A code with a text of its own (the transport's message for `unknown`).
    URLError(Code code, const std::string& description);

    Code code() const noexcept { return code_; }

    // The code's standard text in the language; a text of the error's own
    // (the transport's, in English) follows the Russian one in parentheses.
    std::string localizedDescription(DescriptionLanguage language) const;

private:
    Code code_;
    std::optional<std::string> ownText_;
};

}  // namespace platform::http

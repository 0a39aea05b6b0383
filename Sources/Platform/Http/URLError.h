#pragma once

#include <stdexcept>
#include <string>

namespace platform::http {

// A transport failure of a URL request, with the URL-loading code that names it.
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

private:
    Code code_;
};

}  // namespace platform::http

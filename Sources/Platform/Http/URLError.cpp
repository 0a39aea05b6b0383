#include "Platform/Http/URLError.h"

namespace platform::http {

namespace {
std::string standardText(URLError::Code code) {
    switch (code) {
        case URLError::Code::cancelled: return "cancelled";
        case URLError::Code::badURL: return "unsupported URL";
        case URLError::Code::timedOut: return "The request timed out.";
        case URLError::Code::cannotFindHost: return "A server with the specified hostname could not be found.";
        case URLError::Code::cannotConnectToHost: return "Could not connect to the server.";
        case URLError::Code::networkConnectionLost: return "The network connection was lost.";
        case URLError::Code::dnsLookupFailed: return "A server with the specified hostname could not be found.";
        case URLError::Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
        case URLError::Code::resourceUnavailable: return "The requested resource is unavailable.";
        case URLError::Code::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case URLError::Code::serverCertificateUntrusted: return "The certificate for this server is invalid.";
        case URLError::Code::cannotCreateFile: return "The file could not be created.";
        case URLError::Code::dataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
        case URLError::Code::unknown: break;
    }
    return "An unknown error occurred.";
}
}  // namespace

URLError::URLError(Code code) : std::runtime_error(standardText(code)), code_(code) {}

URLError::URLError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

}  // namespace platform::http

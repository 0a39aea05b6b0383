/*
 * Parses URLs with libcurl's URL API and percent-encodes paths and query values by hand. parseURL
 * gives the text to a CURLU handle that a unique_ptr owns, then copies the scheme, host and port
 * out through part. The two public encoders share percentEncoded and differ only in which bytes
 * they keep: isKeptInPath also keeps the sub-delimiters, ":", "@" and "/", which isUnreserved
 * would encode.
 */
#include "Platform/Http/URLParsing.h"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>

namespace platform::http {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Any part libcurl cannot give, such as the port of a URL that names none, reads as none.
// Otherwise the text is copied into a std::string before curl_free releases libcurl's copy.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isKeptInPath(unsigned char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/': return true;
        default: return isUnreserved(c);
    }
}

// Every byte `isKept` refuses (non-ASCII as UTF-8 bytes) becomes %XX.
std::string percentEncoded(std::string_view text, bool (*isKept)(unsigned char)) {
    // Upper-case digits, indexed by the high nibble and then the low one. A space (0x20) becomes
    // "%20", and "é" (UTF-8 bytes C3 A9) becomes "%C3%A9".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // This is the smallest possible size, reached when no byte is encoded; each encoded byte adds
    // two more.
    encoded.reserve(text.size());
    for (unsigned char c : text) {
        if (isKept(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace

std::optional<ParsedURL> parseURL(const std::string& text) {
    // The deleter frees the handle on every return below, the early ones included.
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    // No flags are passed, so libcurl's scheme guessing and default scheme stay off, and a text
    // without a scheme is refused here.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    // A host that comes back empty is refused in the same way as a missing one.
    if (!scheme || !host || host->empty()) return std::nullopt;
    ParsedURL parsed{*scheme, *host, std::nullopt};
    // No CURLU_DEFAULT_PORT flag is passed, so only a port written in the text shows up here.
    if (auto port = part(handle.get(), CURLUPART_PORT)) parsed.port = std::atoi(port->c_str());
    return parsed;
}

std::string percentEncodePath(std::string_view path) { return percentEncoded(path, isKeptInPath); }

std::string percentEncodeQueryValue(std::string_view value) { return percentEncoded(value, isUnreserved); }

}  // namespace platform::http

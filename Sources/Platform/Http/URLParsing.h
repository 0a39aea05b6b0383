#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// The parts of an absolute URL as the URL parser reads it.
struct ParsedURL {
    std::string scheme;       // lower case
    std::string host;         // as written (IPv6 hosts keep their brackets)
    std::optional<int> port;  // only when the text names one
};

// Parses an absolute URL strictly (no guessing of schemes, no spaces allowed).
// Gives nothing when the text is rejected or lacks a scheme or a host.
std::optional<ParsedURL> parseURL(const std::string& text);

// Percent-encodes a URL path: unreserved characters, sub-delimiters, ":", "@"
// and "/" stay; every other byte (non-ASCII as UTF-8 bytes) becomes %XX.
std::string percentEncodePath(std::string_view path);

// Percent-encodes a query value: only unreserved characters (letters, digits,
// "-", ".", "_", "~") stay; every other byte becomes %XX.
std::string percentEncodeQueryValue(std::string_view value);

}  // namespace platform::http

#pragma once

#include "Platform/Http/TemporaryFile.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP client: a session value holding its configuration and two calls,
// one loading a body into memory and one downloading it to a temporary file.
// Every request uses its own connection handle; redirects are followed unless
// the configuration says otherwise. Transport failures are thrown as URLError
// (Platform/Http/URLError.h).
namespace platform::http {

struct Proxy {
    std::string host;
    int port = 0;
    friend bool operator==(const Proxy&, const Proxy&) = default;
};

struct SessionConfiguration {
    // Inactivity time-out: the transfer fails when no byte is sent or received
    // for this many seconds, the connection phase included (a fraction counts
    // as a whole second).
    double timeoutSeconds = 60;
    // A limit on the whole transfer, connection included; none when absent.
    std::optional<double> totalTimeoutSeconds;
    // Off: a 3xx answer is returned as it is, and nothing is sent to the
    // address it names.
    bool followRedirects = true;
    // When set, the session alone chooses the proxy: https URLs go through
    // `httpsProxy`, http URLs through `httpProxy`, and a missing entry means a
    // direct connection; proxy environment variables are then never read.
    // When clear, the usual proxy environment variables apply.
    bool explicitProxies = false;
    std::optional<Proxy> httpsProxy;
    std::optional<Proxy> httpProxy;
};

struct Request {
    Request() = default;
    Request(std::string url, std::vector<std::pair<std::string, std::string>> headers = {},
            std::optional<double> timeoutSeconds = std::nullopt)
        : url(std::move(url)), headers(std::move(headers)), timeoutSeconds(timeoutSeconds) {}

    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<double> timeoutSeconds;  // the session's when absent
    std::string method = "GET";
    // Sent as it is, with a Content-Length; never with "Expect: 100-continue".
    std::optional<std::string> body;
    // For `load`: a body announced or grown past this many bytes ends the
    // transfer with `dataLengthExceedsMaximum`, and no more than this is held.
    std::optional<std::int64_t> maximumBodyBytes;
};

struct Response {
    long statusCode = 0;
    std::string url;                                           // after redirects
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    std::int64_t expectedContentLength = -1;                   // declared body length, -1 when unknown

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Called as bytes arrive: bytes written so far and bytes expected (-1 unknown).
using ProgressHandler = std::function<void(std::int64_t written, std::int64_t expected)>;

struct LoadResult {
    std::string body;
    Response response;
};

struct DownloadResult {
    TemporaryFile file;
    Response response;
};

// Receives a streamed body. `head` gets the final response's status and
// headers once, before the first chunk (also when the body is empty); each
// chunk follows as it arrives. Returning false stops the transfer as
// `cancelled`; an exception thrown by either stops it and reaches the caller
// of `stream` unchanged.
struct StreamSink {
    std::function<bool(const Response& head)> head;
    std::function<bool(std::string_view chunk)> chunk;
};

class Session {
public:
    explicit Session(SessionConfiguration configuration = {});

    const SessionConfiguration& configuration() const { return configuration_; }

    // The proxy a request to `url` is given ("" for a direct connection), or
    // nothing when the proxy environment variables decide.
    std::optional<std::string> proxyOption(const std::string& url) const;

    // Loads the whole body into memory.
    LoadResult load(const Request& request, std::stop_token stop = {}, ProgressHandler progress = {}) const;

    // Streams the body into a new file in the temporary folder. The file is
    // removed again when the transfer fails, and when the result is dropped.
    DownloadResult download(const Request& request, std::stop_token stop = {}, ProgressHandler progress = {}) const;

    // Hands the body to `sink` chunk by chunk, holding none of it.
    Response stream(const Request& request, const StreamSink& sink, std::stop_token stop = {}) const;

private:
    SessionConfiguration configuration_;
};

}  // namespace platform::http

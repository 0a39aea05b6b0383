/*
 * Runs HTTP transfers with a new libcurl easy handle for every call. Each Session entry point
 * (load, download, stream) fills a Transfer with a body sink, an optional head callback, a
 * progress handler and a stop token, then calls perform, which sets libcurl options and runs
 * curl_easy_perform on the calling thread. libcurl's callbacks readHeader, writeBody and checkStop
 * share that Transfer: readHeader collects the latest response's headers and hands its head over
 * once it is complete, writeBody feeds the sink, and checkStop handles stop requests and the idle
 * time-out. Exceptions thrown inside callbacks are stored and rethrown after the transfer, and
 * libcurl result codes become URLError codes.
 */
#include "Platform/Http/HttpSession.h"

#include "Platform/Http/URLError.h"
#include "Platform/Http/URLParsing.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

namespace platform::http {

namespace {

// curl_global_init must run before any easy handle is created; std::call_once runs it exactly once
// even when several threads start their first transfer together.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Unequal lengths fail at once; the unsigned char cast keeps bytes above 0x7F from reaching
// tolower as negative values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Header lines from libcurl end in CRLF, so a raw value such as " text/html\r\n" becomes
// "text/html".
std::string trimmed(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// libcurl's time-outs count whole seconds; a fraction rounds up, never to zero
// (which would mean no limit at all).
long wholeSecondsAtLeastOne(double seconds) {
    // NaN and anything at or above 1e9 fail this test and get a fixed cap, keeping the long cast
    // in range; otherwise 2.1 becomes 3, 0.2 becomes 1 and -3 becomes 1.
    if (!(seconds < 1e9)) return 1000000000L;
    return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

// Results with a matching URLError code get that code's standard text; every other result becomes
// unknown, carrying libcurl's error-buffer text or, when that is empty, curl_easy_strerror's text.
URLError errorFor(CURLcode code, const char* detail) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return URLError(URLError::Code::timedOut);
        case CURLE_COULDNT_CONNECT: return URLError(URLError::Code::cannotConnectToHost);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return URLError(URLError::Code::cannotFindHost);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return URLError(URLError::Code::networkConnectionLost);
        case CURLE_SSL_CONNECT_ERROR: return URLError(URLError::Code::secureConnectionFailed);
        case CURLE_PEER_FAILED_VERIFICATION: return URLError(URLError::Code::serverCertificateUntrusted);
        case CURLE_ABORTED_BY_CALLBACK: return URLError(URLError::Code::cancelled);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return URLError(URLError::Code::badURL);
        default: break;
    }
    std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
    return URLError(URLError::Code::unknown, text);
}

// These deleters let unique_ptr free the handle and the header list on every exit from perform,
// throws included.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer needs inside libcurl's callbacks.
struct Transfer {
    std::function<bool(const char*, size_t)> sink;  // false stops the transfer
    std::function<bool(const Response&)> head;      // once, before the first chunk; false stops
    // Set before the head callback runs, so that callback is called at most once although
    // readHeader, writeBody and perform all try to deliver the head.
    bool headDelivered = false;
    // Tells perform that a CURLE_WRITE_ERROR came from a refusing sink or head callback, so it is
    // reported as cancelled.
    bool stoppedBySink = false;
    // Copied from the configuration so readHeader can tell a redirect that will be followed from a
    // final answer.
    bool followsRedirects = true;
    std::exception_ptr failure;  // thrown by a sink, rethrown after the transfer
    const ProgressHandler* progress = nullptr;
    std::stop_token stop;
    // Set by perform before the transfer starts, because every callback reads it for
    // curl_easy_getinfo.
    CURL* handle = nullptr;
    // Bytes the sink has accepted so far; this is the first figure handed to the progress handler.
    std::int64_t written = 0;
    // Headers of the response being received now; cleared at each status line.
    std::vector<std::pair<std::string, std::string>> headers;

    // The idle time-out: no byte sent or received for this long ends the transfer.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastReceived = 0;
    curl_off_t lastSent = 0;
    // Set only when checkStop aborts for inactivity, so perform reports timedOut rather than
    // cancelled.
    bool idle = false;
};

// Status, address and headers of the response being received now.
Response currentResponse(CURL* easy, const Transfer& transfer, const std::string& requestURL) {
    Response response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
    char* effectiveURL = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    // Falls back to the requested URL when libcurl has no effective URL; a content length libcurl
    // does not know (for example a chunked body) stays -1.
    response.url = effectiveURL != nullptr ? effectiveURL : requestURL;
    response.headers = transfer.headers;
    curl_off_t expected = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    response.expectedContentLength = expected >= 0 ? static_cast<std::int64_t>(expected) : -1;
    return response;
}

// Calls the head sink once; false when the transfer must stop.
bool deliverHead(Transfer& transfer) {
    // Without a head callback (download, or load without a limit) this always succeeds.
    if (transfer.headDelivered || !transfer.head) return true;
    transfer.headDelivered = true;
    char* url = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &url);
    try {
        if (transfer.head(currentResponse(transfer.handle, transfer, url != nullptr ? url : ""))) return true;
    } catch (...) {
        transfer.failure = std::current_exception();
    }
    // Both a false return and a throw reach this point: either way the transfer stops, and a
    // thrown exception is kept for perform to rethrow.
    transfer.stoppedBySink = true;
    return false;
}

// libcurl's write callback. Returning anything other than the chunk size makes libcurl fail with
// CURLE_WRITE_ERROR, which perform turns into a rethrown exception or cancelled.
size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t bytes = size * count;
    if (transfer->stop.stop_requested()) return 0;
    // Makes sure the head reaches its callback before the first chunk, even if readHeader did not
    // hand it over.
    if (!deliverHead(*transfer)) return 0;
    bool accepted = false;
    try {
        // A throwing sink leaves accepted false, so the transfer stops and the exception is kept.
        accepted = transfer->sink(data, bytes);
    } catch (...) {
        transfer->failure = std::current_exception();
    }
    if (!accepted) {
        transfer->stoppedBySink = true;
        return 0;
    }
    transfer->written += static_cast<std::int64_t>(bytes);
    // Reported only for non-empty chunks; after chunks of 16384 and 8192 bytes of a declared
    // 40000-byte body, the handler gets (24576, 40000).
    if (transfer->progress != nullptr && *transfer->progress && bytes > 0) {
        curl_off_t expected = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        (*transfer->progress)(transfer->written, expected >= 0 ? static_cast<std::int64_t>(expected) : -1);
    }
    return bytes;
}

// libcurl calls this once for each header line of every response, interim and redirect answers
// included, and once for the blank line that ends each head.
size_t readHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();  // a new response (after a redirect) starts
    } else if (line == "\r\n" || line == "\n") {
        // The head of a response is complete. Unless it is interim or a
        // redirect that will be followed, the sink sees it now, before any body.
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        bool followed = false;
        for (const auto& [name, value] : transfer->headers) followed |= equalIgnoringCase(name, "Location");
        followed &= transfer->followsRedirects && status >= 300 && status < 400;
        // Interim 1xx heads never go out. A 302 with Location is skipped while redirects are
        // followed, but with followRedirects off, or without Location, it goes to the head
        // callback as the final answer. Returning 0 aborts the transfer with a write error.
        if (status >= 200 && !followed && !deliverHead(*transfer)) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

// Called as bytes move, and about once a second while nothing moves. The idle
// time-out is kept here rather than with libcurl's low-speed limit, which
// averages over several seconds: after a request body went out it would not
// notice a silent server until that average had decayed.
int checkStop(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(context);
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; perform turns that into
    // timedOut when idle is set and otherwise into cancelled through errorFor.
    if (transfer->stop.stop_requested()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer->lastReceived || sent != transfer->lastSent) {
        transfer->lastReceived = received;
        transfer->lastSent = sent;
        transfer->lastActivity = now;
    } else if (now - transfer->lastActivity >= transfer->idleLimit) {
        transfer->idle = true;
        return 1;
    }
    return 0;
}

// Configures one easy handle, runs it synchronously and sorts the outcome: a stored callback
// exception first, then refusals and stops, then inactivity, then any other libcurl error.
Response perform(const SessionConfiguration& configuration, const std::optional<std::string>& proxy,
                 const Request& request, Transfer& transfer) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw URLError(URLError::Code::unknown, "cannot create a transfer handle");
    CURL* easy = handle.get();
    transfer.handle = easy;
    transfer.followsRedirects = configuration.followRedirects;
    // A stop requested beforehand throws before anything is sent.
    if (transfer.stop.stop_requested()) throw URLError(URLError::Code::cancelled);

    std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
    bool namesExpect = false;
    for (const auto& [name, value] : request.headers) {
        namesExpect = namesExpect || equalIgnoringCase(name, "Expect");
        // libcurl drops a header given as "Name:" with no value; "Name;" is its form for sending a
        // header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append takes the list and returns its new head, so ownership leaves through
        // release and comes back through reset.
        headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    }
    // libcurl would otherwise hold back larger bodies for a "100 Continue".
    if (!namesExpect) headerList.reset(curl_slist_append(headerList.release(), "Expect:"));

    // The request's own time-out beats the session's; the connect time-out and the idle limit
    // share this one whole-second figure.
    long timeoutSeconds = wholeSecondsAtLeastOne(request.timeoutSeconds.value_or(configuration.timeoutSeconds));
    transfer.idleLimit = std::chrono::seconds(timeoutSeconds);
    // The idle clock starts before connecting, so a server that never answers is also caught by
    // checkStop.
    transfer.lastActivity = std::chrono::steady_clock::now();
    // libcurl writes its error text here; the buffer must stay alive until curl_easy_perform
    // returns, which it does as a local of this call.
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only a GET without a body uses HTTPGET. Anything else is a POST with its method renamed:
    // DELETE without a body sends a body of size 0 under the DELETE method.
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // libcurl sends the body from the request's own storage, which outlives the transfer.
        std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // Only http and https are allowed, for the first request and for any redirect target.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, configuration.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    // Keeps libcurl from using signals for its time-outs, which matters when transfers run on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    if (configuration.totalTimeoutSeconds) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, wholeSecondsAtLeastOne(*configuration.totalTimeoutSeconds));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
    // A proxy's answer to CONNECT is no response of ours: its head must not reach a stream's sink.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls progress callbacks, and so checkStop, only while NOPROGRESS is cleared.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (proxy) {
        // An empty string from proxyOption makes libcurl connect directly.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
        // Without this libcurl would still read no_proxy/NO_PROXY and bypass the chosen proxy.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }

    CURLcode result = curl_easy_perform(easy);
    // A callback's exception beats any libcurl code, so the caller sees it unchanged.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (result == CURLE_WRITE_ERROR && (transfer.stop.stop_requested() || transfer.stoppedBySink)) {
        throw URLError(URLError::Code::cancelled);
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && transfer.idle) throw URLError(URLError::Code::timedOut);
    if (result != CURLE_OK) throw errorFor(result, errorText);
    // A body-less answer still shows its head.
    if (!deliverHead(transfer)) {
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        throw URLError(URLError::Code::cancelled);
    }
    // Read again after the transfer, so it holds the final effective URL and the last response's
    // headers.
    return currentResponse(easy, transfer, request.url);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The first match in received order wins, so a repeated header gives its first value.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

Session::Session(SessionConfiguration configuration) : configuration_(std::move(configuration)) {}

std::optional<std::string> Session::proxyOption(const std::string& url) const {
    if (!configuration_.explicitProxies) return std::nullopt;
    auto parsed = parseURL(url);
    const std::optional<Proxy>* proxy = nullptr;
    if (parsed && parsed->scheme == "https") proxy = &configuration_.httpsProxy;
    if (parsed && parsed->scheme == "http") proxy = &configuration_.httpProxy;
    // An unparseable URL, or a scheme other than http and https, also gets a direct connection.
    if (proxy == nullptr || !proxy->has_value()) return std::string();
    return "http://" + (*proxy)->host + ":" + std::to_string((*proxy)->port);
}

LoadResult Session::load(const Request& request, std::stop_token stop, ProgressHandler progress) const {
    LoadResult result;
    Transfer transfer;
    const bool limited = request.maximumBodyBytes.has_value();
    // Without a limit the largest int64 is used, so the sink's check cannot fire in practice; a
    // negative limit becomes 0, so any non-empty body fails.
    const auto limit = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, request.maximumBodyBytes.value_or(std::numeric_limits<std::int64_t>::max())));
    transfer.sink = [&result, limited, limit](const char* data, size_t size) {
        std::string& body = result.body;
        // Subtracting keeps the sum from overflowing, and body.size() never exceeds limit because
        // every append is checked first. With a limit of 1000, 900 bytes held and a 200-byte
        // chunk, 200 > 100 fails the transfer.
        if (size > limit - body.size()) throw URLError(URLError::Code::dataLengthExceedsMaximum);
        // Under a limit, room for all of it is taken once: its pages are only
        // touched as bytes arrive, and a body near the limit is never copied
        // into a larger buffer while the old one is still held.
        if (limited && body.size() + size > body.capacity()) body.reserve(limit);
        body.append(data, size);
        return true;
    };
    if (limited) {
        // Fails before any body arrives when the declared length is over the limit; an unknown
        // (-1) or zero length passes, and the sink's check applies instead.
        transfer.head = [limit](const Response& head) {
            if (head.expectedContentLength > 0 && static_cast<std::uint64_t>(head.expectedContentLength) > limit)
                throw URLError(URLError::Code::dataLengthExceedsMaximum);
            return true;
        };
    }
    // The handler is a parameter of this call, so its address stays valid for the whole of
    // perform.
    transfer.progress = &progress;
    transfer.stop = std::move(stop);
    result.response = perform(configuration_, proxyOption(request.url), request, transfer);
    return result;
}

DownloadResult Session::download(const Request& request, std::stop_token stop, ProgressHandler progress) const {
    // From here on the TemporaryFile owns the path, so every throw below removes the file.
    TemporaryFile file = TemporaryFile::create("vokaline-download-");
    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.path().c_str(), "wb"));
    if (!stream) throw URLError(URLError::Code::cannotCreateFile);
    bool writeFailed = false;
    Transfer transfer;
    // A short fwrite refuses the chunk, which ends the transfer with a write error.
    transfer.sink = [&](const char* data, size_t size) {
        if (std::fwrite(data, 1, size, stream.get()) == size) return true;
        writeFailed = true;
        return false;
    };
    transfer.progress = &progress;
    transfer.stop = std::move(stop);
    Response response;
    try {
        response = perform(configuration_, proxyOption(request.url), request, transfer);
    } catch (const URLError&) {
        // A refused chunk comes out of perform as cancelled; writeFailed turns that into
        // cannotCreateFile, and other URLErrors pass through unchanged.
        if (writeFailed) throw URLError(URLError::Code::cannotCreateFile);
        throw;
    }
    if (std::fflush(stream.get()) != 0) throw URLError(URLError::Code::cannotCreateFile);
    // The file is closed before its owner goes to the caller.
    stream.reset();
    return DownloadResult{std::move(file), std::move(response)};
}

Response Session::stream(const Request& request, const StreamSink& sink, std::stop_token stop) const {
    Transfer transfer;
    // Without a chunk callback, every chunk is accepted and dropped.
    transfer.sink = [&sink](const char* data, size_t size) { return !sink.chunk || sink.chunk({data, size}); };
    transfer.head = sink.head ? sink.head : [](const Response&) { return true; };
    transfer.stop = std::move(stop);
    return perform(configuration_, proxyOption(request.url), request, transfer);
}

}  // namespace platform::http

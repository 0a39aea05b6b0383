/*
 * Holds the shared HTTP plumbing for hub downloads: one lazily built session using the download
 * timeout and any registry proxies, requests carrying a token from the environment, detection of
 * HTML where JSON was expected, the rules for which failures are retried, and a retry loop with
 * exponential backoff. The backoff sleep is a replaceable function guarded by a mutex, so it can
 * be swapped while downloads read it. downloadFileWithRetry ties these together: download, check
 * the status, and on a retryable error sleep and try again until maxAttempts is reached.
 */
#include "Vokaline/Hub/Download/DownloadUtils.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/InterruptibleSleep.h"
#include "Platform/Http/DomainError.h"
#include "Platform/Http/URLError.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace vokaline {

namespace {

using platform::http::URLError;

platform::http::SessionConfiguration hubSessionConfiguration() {
    platform::http::SessionConfiguration configuration;
    configuration.timeoutSeconds = DownloadConfig::defaultConfig().timeout;
    configuration.explicitProxies = true;
    if (auto settings = ModelRegistry::configureProxySettings()) {
        // A proxy is set only when both keys exist, for example "HTTPSProxy" and "HTTPSPort";
        // std::get throws bad_variant_access if either holds the other alternative.
        auto proxy = [&](const std::string& type) -> std::optional<platform::http::Proxy> {
            auto host = settings->find(type + "Proxy");
            auto port = settings->find(type + "Port");
            if (host == settings->end() || port == settings->end()) return std::nullopt;
            return platform::http::Proxy{std::get<std::string>(host->second), std::get<int>(port->second)};
        };
        configuration.httpsProxy = proxy("HTTPS");
        configuration.httpProxy = proxy("HTTP");
    }
    return configuration;
}

// Waits for the given time, or until a stop is requested.
void realSleep(double seconds, std::stop_token stop) {
    // A false result is turned into CancellationError, so a stop during backoff ends the retry
    // loop instead of starting another attempt.
    if (!platform::sleepUnlessStopped(seconds, std::move(stop))) throw platform::CancellationError();
}

std::mutex sleepMutex;
DownloadUtils::Sleep& currentSleep() {
    // Initialised once; every read and write must hold sleepMutex, as setBackoffSleep and backOff
    // do.
    static DownloadUtils::Sleep sleep = realSleep;
    return sleep;
}

// The trimmed text of a UTF-8 body, or nothing when the body is not UTF-8.
std::optional<icu::UnicodeString> trimmedText(const std::string& body) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Preflight with a null buffer only validates the UTF-8: U_BUFFER_OVERFLOW_ERROR is the
    // expected result there, and any other failure means the body is not UTF-8.
    u_strFromUTF8(nullptr, 0, &length, body.data(), static_cast<int32_t>(body.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(body);
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, start, end - start);
}

// The first `count` characters (grapheme clusters) of a text.
std::string prefixCharacters(const icu::UnicodeString& text, int count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Defaults to the whole text when the iterator cannot be created or the text is shorter than
    // `count`.
    int32_t end = text.length();
    if (U_SUCCESS(status)) {
        characters->setText(text);
        int32_t boundary = characters->first();
        // With count 100 on a 40-character text, next() reaches DONE and `end` stays the full
        // length.
        for (int i = 0; i < count && boundary != icu::BreakIterator::DONE; ++i) boundary = characters->next();
        if (boundary != icu::BreakIterator::DONE) end = boundary;
    }
    std::string result;
    icu::UnicodeString(text, 0, end).toUTF8String(result);
    return result;
}

}  // namespace

const platform::http::Session& DownloadUtils::sharedSession() {
    // Built on first call, so the timeout and proxy settings are read only then; later changes do
    // not reach this session.
    static const platform::http::Session session(hubSessionConfiguration());
    return session;
}

const AppLogger& DownloadUtils::logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

std::optional<std::string> DownloadUtils::huggingFaceToken() {
    // The first variable set wins in this order; one set to an empty string still counts and
    // yields an empty token.
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

platform::http::Request DownloadUtils::hubRequest(const std::string& url) {
    platform::http::Request request;
    request.url = url;
    request.timeoutSeconds = DownloadConfig::defaultConfig().timeout;
    // Each hub request gets the configured timeout and, when a token exists, a Bearer header.
    if (auto token = huggingFaceToken()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    return request;
}

platform::http::LoadResult DownloadUtils::fetchWithAuth(const std::string& url, std::stop_token stop) {
    // Refused before any connection is opened.
    if (enforceOffline.load()) throw OfflineError::networkDisabled("fetchWithAuth(" + url + ")");
    return sharedSession().load(hubRequest(url), std::move(stop));
}

void DownloadUtils::validateJSONResponse(const std::string& body, const std::string& path) {
    auto text = trimmedText(body);
    // A body that is not valid UTF-8 passes unchecked.
    if (!text) return;
    std::string utf8;
    text->toUTF8String(utf8);
    std::string lower = utf8;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lower-casing is ASCII only, enough for the doctype match; the snippet is the first 100
    // grapheme clusters of the trimmed text.
    if (utf8.starts_with("<") || lower.find("<!doctype html") != std::string::npos) {
        throw HuggingFaceDownloadError::htmlErrorResponse(path, prefixCharacters(*text, 100));
    }
}

bool DownloadUtils::isRetryableDownloadError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& urlError) {
        switch (urlError.code()) {
            case URLError::Code::timedOut:
            case URLError::Code::cannotConnectToHost:
            case URLError::Code::cannotFindHost:
            case URLError::Code::networkConnectionLost:
            case URLError::Code::notConnectedToInternet:
            case URLError::Code::dnsLookupFailed:
            case URLError::Code::secureConnectionFailed:
            case URLError::Code::resourceUnavailable: return true;
            default: return false;
        }
    } catch (const HuggingFaceDownloadError& hubError) {
        // Rate limits are always retried; downloadFailed is retried only for an underlying "HTTP"
        // DomainError in 500…599, so checkFileStatus with 502 retries and with 404 does not.
        if (hubError.kind() == HuggingFaceDownloadError::Kind::rateLimited) return true;
        if (hubError.kind() != HuggingFaceDownloadError::Kind::downloadFailed || !hubError.underlying()) return false;
        try {
            std::rethrow_exception(hubError.underlying());
        } catch (const platform::DomainError& underlying) {
            return underlying.domain() == "HTTP" && underlying.code() >= 500 && underlying.code() <= 599;
        } catch (...) {
            return false;
        }
    } catch (...) {
        return false;
    }
}

// Walks the components from "/"; at the first missing one it creates the rest in one call, and a
// file standing where a directory belongs is removed and replaced by an empty directory.
void DownloadUtils::createDirectoryRobustly(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::path prefix = "/";
    for (const auto& component : folder.relative_path()) {
        if (component.empty()) continue;
        prefix /= component;
        std::error_code error;
        auto status = fs::status(prefix, error);
        if (fs::is_directory(status)) continue;
        if (!fs::exists(status)) {
            fs::create_directories(folder);
            return;
        }
        logger().warning("Removing file blocking directory creation: " + prefix.string());
        fs::remove(prefix);
        fs::create_directory(prefix);
    }
}

void DownloadUtils::setBackoffSleep(Sleep sleep) {
    std::lock_guard lock(sleepMutex);
    // An empty function restores the real sleep.
    currentSleep() = sleep ? std::move(sleep) : Sleep(realSleep);
}

void DownloadUtils::backOff(int attempt, const std::string& subject, const std::exception_ptr& error, double minBackoff,
                            std::stop_token stop) {
    // delay = minBackoff·2^(attempt−1): minBackoff 2 gives 2, 4 and 8 s for attempts 1, 2 and 3.
    double delay = minBackoff * std::pow(2.0, attempt - 1);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.1f", delay);
    logger().warning("Download attempt " + std::to_string(attempt) + " for " + subject + " failed: " + describe(error) +
                     ". Retrying in " + formatted + "s.");
    Sleep sleep;
    {
        std::lock_guard lock(sleepMutex);
        sleep = currentSleep();
    }
    sleep(delay, stop);
}

void DownloadUtils::checkFileStatus(long status, const std::string& path) {
    // Tested before the 2xx range, so 429 and 503 become rateLimited, which is retried, rather
    // than downloadFailed.
    if (status == 429 || status == 503) {
        throw HuggingFaceDownloadError::rateLimited(status, "Rate limited while downloading " + path);
    }
    if (status < 200 || status > 299) {
        // Wrapping the status as an "HTTP" DomainError lets isRetryableDownloadError recognise 5xx
        // answers.
        throw HuggingFaceDownloadError::downloadFailed(path,
                                                       std::make_exception_ptr(platform::DomainError("HTTP", status)));
    }
}

platform::TemporaryFile DownloadUtils::downloadFileWithRetry(const platform::http::Request& request,
                                                             const std::string& path,
                                                             const platform::http::ProgressHandler& onProgress,
                                                             int maxAttempts, double minBackoff, std::stop_token stop) {
    // Attempts count from 1: maxAttempts 3 allows three downloads and two backoffs, and any value
    // of 1 or less allows one.
    for (int attempt = 1;; ++attempt) {
        try {
            // A rejected answer's temporary file goes away with `download`.
            auto download = sharedSession().download(request, stop, onProgress);
            checkFileStatus(download.response.statusCode, path);
            return std::move(download.file);
        } catch (...) {
            auto error = std::current_exception();
            // Rethrows the original error on the last attempt or on one that is not retryable; a
            // CancellationError from backOff also leaves the loop.
            if (attempt >= maxAttempts || !isRetryableDownloadError(error)) throw;
            backOff(attempt, path, error, minBackoff, stop);
        }
    }
}

}  // namespace vokaline

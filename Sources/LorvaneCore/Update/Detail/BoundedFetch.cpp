/*
 * Runs one streamed request with its size enforced twice. The head callback checks the declared
 * length, and each chunk callback checks the running total before handing bytes to the sink, so
 * the sink never receives the chunk that takes the total past maxBytes. URL errors are turned into
 * network errors, while installer errors are rethrown as they are.
 */
#include "LorvaneCore/Update/Detail/BoundedFetch.h"

#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Http/HttpSession.h"
#include "Platform/Http/URLError.h"

namespace lorvane {

long boundedFetch(const BoundedFetchRequest& request, const std::function<void(std::string_view)>& sink,
                  std::stop_token stop) {
    // A session of its own for this one request, limited in all to the time-out.
    platform::http::SessionConfiguration configuration;
    configuration.timeoutSeconds = request.timeoutSeconds;
    // The same value bounds both a single stall and the whole transfer.
    configuration.totalTimeoutSeconds = request.timeoutSeconds;
    const platform::http::Session session(configuration);

    std::int64_t received = 0;
    platform::http::StreamSink streamSink;
    streamSink.head = [&](const platform::http::Response& head) {
        // A declared length of exactly maxBytes is accepted; only a larger one is refused.
        if (head.expectedContentLength > request.maxBytes) throw UpdateInstallerError::archiveTooLarge();
        return true;
    };
    streamSink.chunk = [&](std::string_view chunk) {
        received += static_cast<std::int64_t>(chunk.size());
        // The check comes before the sink call, so an over-limit chunk is never delivered.
        if (received > request.maxBytes) throw UpdateInstallerError::archiveTooLarge();
        sink(chunk);
        return true;
    };
    try {
        platform::http::Request httpRequest{request.url, request.headers, request.timeoutSeconds};
        return session.stream(httpRequest, streamSink, std::move(stop)).statusCode;
    } catch (const UpdateInstallerError&) {
        throw;
    } catch (const platform::http::URLError&) {
        throw UpdateInstallerError::network();
    }
}

}  // namespace lorvane

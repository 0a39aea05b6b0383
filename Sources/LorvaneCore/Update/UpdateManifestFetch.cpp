/*
 * Fetches the channel's manifest in one bounded request and turns it into an UpdateManifest,
 * leaving size limit, time-out and stop handling to boundedFetch.
 */
#include "LorvaneCore/Update/Detail/BoundedFetch.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"

namespace lorvane::UpdateInstaller {

UpdateManifest fetchManifest(const UpdateInstallerConfiguration& configuration, std::stop_token stop) {
    BoundedFetchRequest request;
    request.url = configuration.manifestURL();
    request.headers = {{"User-Agent", UPDATE_USER_AGENT}, {"Cache-Control", "no-cache"}};
    request.timeoutSeconds = configuration.manifestTimeoutSeconds;
    request.maxBytes = UPDATE_MANIFEST_MAX_BYTES;
    std::string body;
    // Chunks are appended as they arrive; the body is parsed only after the whole transfer and the
    // status check.
    const long status = boundedFetch(
        request, [&body](std::string_view chunk) { body.append(chunk); }, std::move(stop));
    // Any status outside 200–299, for example 304 or 404, becomes httpStatus with that code before
    // the body is looked at.
    if (status < 200 || status > 299) throw UpdateInstallerError::httpStatus(status);
    return parseManifest(body);
}

}  // namespace lorvane::UpdateInstaller

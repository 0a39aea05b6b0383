/*
 * Picks a route by the link's host. Public-disk hosts ask the service's API for a file address and
 * fetch it with the HTTP session. Every other link goes to the first executable downloader
 * candidate, which writes into a fresh folder of its own. Both routes put their result under the
 * import folder that MediaImport makes and name it with a fresh random prefix. Network and JSON
 * failures on the disk route, and a tool that exits non-zero on the other route, become
 * LinkImportError.downloadFailed. Folder errors and a failed tool start pass through unchanged.
 */
#include "LorvaneCore/Import/LinkImport.h"

#include "LorvaneCore/Import/Detail/ExternalTool.h"
#include "LorvaneCore/Import/LinkImportError.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Shared/NetworkErrorDescription.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Http/HttpSession.h"
#include "Platform/Http/URLError.h"
#include "Platform/Http/URLParsing.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

const char* const noFileLink = "Яндекс Диск не отдал ссылку на файл";

// A substring test on the lower-cased host, so "Disk.Yandex.ru", "disk.yandex.com" and "yadi.sk"
// all take the API route.
bool isPublicDiskHost(const std::string& host) {
    const std::string lowered = lowercasedLocaleIndependent(host);
    return lowered.find("disk.yandex") != std::string::npos || lowered.find("yadi.sk") != std::string::npos;
}

// The "href" of the API answer, when it is an http or https address.
std::optional<std::string> fileAddress(const std::string& body) {
    nlohmann::json answer = nlohmann::json::parse(body);  // a parse error is the caller's downloadFailed
    if (!answer.is_object()) return std::nullopt;
    auto href = answer.find("href");
    if (href == answer.end() || !href->is_string()) return std::nullopt;
    const std::string address = href->get<std::string>();
    auto parsed = platform::http::parseURL(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    return address;
}

}  // namespace

fs::path LinkImport::downloadFromPublicDisk(const std::string& link) const {
    // The link is percent-encoded as a query value, so its own "?", "&" or "#" stay inside
    // public_key instead of ending it.
    const std::string address = publicDiskAPIBase_ + "/v1/disk/public/resources/download?public_key=" +
                                platform::http::percentEncodeQueryValue(link);
    // Only a base that makes the whole address unparseable fails here, and it is reported as the
    // link being unsupported.
    if (!platform::http::parseURL(address)) throw LinkImportError::unsupportedLink(link);
    const platform::http::Session session;
    std::optional<std::string> href;
    try {
        // The status of the API answer is not looked at: an error answer has no "href".
        href = fileAddress(session.load(platform::http::Request(address)).body);
    } catch (const platform::http::URLError& error) {
        throw LinkImportError::downloadFailed(networkErrorDescription(error));
    } catch (const nlohmann::json::exception& error) {
        throw LinkImportError::downloadFailed(error.what());
    }
    // A missing "href" covers both an error answer and an answer whose address is not http or
    // https.
    if (!href) throw LinkImportError::downloadFailed(noFileLink);
    // The file gets no extension, e.g. "1A2B3C4D-с-яндекс-диска".
    const fs::path destination =
        MediaImport::makeTemporaryDirectory() / (import::freshNamePrefix() + "-с-яндекс-диска");
    try {
        // A transfer that fails or is refused takes its temporary file with it.
        auto transfer = session.download(platform::http::Request(*href));
        const long status = transfer.response.statusCode;
        if (status < 200 || status > 299) {
            throw LinkImportError::downloadFailed("сервер ответил кодом " + std::to_string(status));
        }
        std::error_code ignored;
        // Anything already at that name is cleared so the move does not meet it; a failed removal
        // is ignored here.
        fs::remove(destination, ignored);
        transfer.file.moveTo(destination);
        return destination;
    } catch (const platform::http::URLError& error) {
        throw LinkImportError::downloadFailed(networkErrorDescription(error));
    } catch (const fs::filesystem_error& error) {
        throw LinkImportError::downloadFailed(error.what());
    }
}

fs::path LinkImport::downloadWithExternalTool(const std::string& link) const {
    std::optional<fs::path> downloader;
    // Candidates are tried in order, and the first executable one is used without a trial run.
    for (const auto& candidate : downloaderCandidates_) {
        if (import::isExecutableFile(candidate)) {
            downloader = candidate;
            break;
        }
    }
    if (!downloader) throw LinkImportError::downloaderMissing();
    // Each download gets its own folder, so what the tool writes can be found by listing the
    // folder and overlapping downloads never share one.
    const fs::path folder = MediaImport::makeTemporaryDirectory() / import::freshNamePrefix();
    fs::create_directories(folder);
    // Only the audio, as m4a, of the single item rather than its playlist, with the title cut to
    // 80 characters in the file name; the quiet flags thin what standard error carries into the
    // failure's text.
    const import::ToolOutcome outcome = import::runCollectingErrors(
        *downloader, {"--extract-audio", "--audio-format", "m4a", "--no-playlist", "--quiet", "--no-warnings",
                      "--output", folder.string() + "/%(title).80s.%(ext)s", link});
    if (outcome.status != 0) {
        std::error_code ignored;
        // A failed run removes its folder along with any partial files in it.
        fs::remove_all(folder, ignored);
        throw LinkImportError::downloadFailed(outcome.errors);
    }
    fs::directory_iterator entries(folder);
    // An empty folder after a clean exit means nothing was downloaded; otherwise the first entry
    // the listing yields is returned, in an order the standard leaves unspecified.
    if (entries == fs::directory_iterator()) throw LinkImportError::nothingDownloaded();
    return entries->path();
}

LinkImport::LinkImport(std::string publicDiskAPIBase, std::vector<fs::path> downloaderCandidates)
    : publicDiskAPIBase_(std::move(publicDiskAPIBase)), downloaderCandidates_(std::move(downloaderCandidates)) {}

LinkImport& LinkImport::shared() {
    // Lives as long as the process.
    static LinkImport* import = new LinkImport();
    return *import;
}

bool LinkImport::isSupported(const std::string& text) {
    // Only trimming and parsing happen here: no request is made and the host is not examined.
    auto parsed = platform::http::parseURL(trimmedWhitespaceAndNewlines(text));
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

fs::path LinkImport::download(const std::string& link, const Progress& progress) const {
    const std::string trimmed = trimmedWhitespaceAndNewlines(link);
    auto parsed = platform::http::parseURL(trimmed);
    // The error quotes the link as given, before trimming.
    if (!parsed) throw LinkImportError::unsupportedLink(link);
    // The host alone decides the route; the scheme is not checked here.
    if (isPublicDiskHost(parsed->host)) {
        if (progress) progress("Загружаю с Яндекс Диска…");
        return downloadFromPublicDisk(trimmed);
    }
    if (progress) progress("Загружаю по ссылке…");
    return downloadWithExternalTool(trimmed);
}

std::vector<fs::path> LinkImport::standardDownloaderCandidates() {
    return {"/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp", "/usr/local/bin/youtube-dl", "/usr/bin/youtube-dl"};
}

}  // namespace lorvane

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// Turns a web link into a local media file in the import folder: public-disk
// links through that service's public download API, every other link through
// an external downloader (a child process). Nothing is kept between calls, so
// downloads may overlap; a download runs to its end once started.
class LinkImport {
public:
    using Progress = std::function<void(const std::string&)>;

    // Trimmed of white space and line breaks, the text is a URL whose scheme
    // is http or https.
    static bool isSupported(const std::string& text);

    // Downloads the link (trimmed; it needs a host, its scheme is not looked
    // at). `progress` gets one status text first. Throws LinkImportError; a
    // folder that cannot be made, a downloader that cannot be started or a
    // download folder that cannot be listed throw their own errors.
    static std::filesystem::path download(const std::string& link, const Progress& progress = {});

    // Public-disk API base address ("https://cloud-api.yandex.net").
    static std::string publicDiskAPIBase();
    // The downloader candidates in lookup order: yt-dlp, then youtube-dl, each
    // in /usr/local/bin and then /usr/bin.
    static std::vector<std::filesystem::path> downloaderCandidates();

    // Tests only: another API base and other candidates (none: the standard ones).
    static void replacePublicDiskAPIBaseForTesting(std::optional<std::string> base);
    static void replaceDownloaderCandidatesForTesting(std::optional<std::vector<std::filesystem::path>> candidates);
};

}  // namespace lorvane

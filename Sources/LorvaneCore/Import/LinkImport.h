#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lorvane {

// Turns a web link into a local media file in the import folder: public-disk
// links through that service's public download API, every other link through
// an external downloader (a child process). An instance keeps only the API
// base and the downloader candidates it was given, so downloads may overlap;
// a download runs to its end once started.
class LinkImport {
public:
    using Progress = std::function<void(const std::string&)>;

    // The public-disk service's own API base.
    static constexpr const char* standardPublicDiskAPIBase = "https://cloud-api.yandex.net";

    explicit LinkImport(std::string publicDiskAPIBase = standardPublicDiskAPIBase,
                        std::vector<std::filesystem::path> downloaderCandidates = standardDownloaderCandidates());
    // The program's one: the service's API base and the standard candidates.
    static LinkImport& shared();

    // Trimmed of white space and line breaks, the text is a URL whose scheme
    // is http or https.
    static bool isSupported(const std::string& text);

    // Downloads the link (trimmed; it needs a host, its scheme is not looked
    // at). `progress` gets one status text first. Throws LinkImportError; a
    // folder that cannot be made, a downloader that cannot be started or a
    // download folder that cannot be listed throw their own errors.
    std::filesystem::path download(const std::string& link, const Progress& progress = {}) const;

    // The downloader candidates in lookup order: yt-dlp, then youtube-dl, each
    // in /usr/local/bin and then /usr/bin.
    static std::vector<std::filesystem::path> standardDownloaderCandidates();

private:
    std::filesystem::path downloadFromPublicDisk(const std::string& link) const;
    std::filesystem::path downloadWithExternalTool(const std::string& link) const;

    const std::string publicDiskAPIBase_;
    const std::vector<std::filesystem::path> downloaderCandidates_;
};

}  // namespace lorvane

/*
 * Works out the installation folder and release metadata of an executable from its path.
 * forExecutable resolves links first. Only for a file named "lorvane" inside a "bin" folder does
 * it read a "lorvane-release" file one level up. When that file parses, its folder becomes the
 * path and its VERSION and ID fill the optional fields.
 */
#include "Platform/MainBundle.h"

#include "Platform/Files/FileContents.h"
#include "Platform/ReleaseFile.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Release files are a few lines; anything larger is not one.
constexpr std::uintmax_t MAX_RELEASE_FILE_BYTES = 65536;

}  // namespace

MainBundle MainBundle::forExecutable(const fs::path& executable) {
    std::error_code error;
    fs::path real = fs::canonical(executable, error);
    // When the path cannot be resolved, its lexical form is used instead, so
    // "/opt/x/bin/../bin/lorvane" becomes "/opt/x/bin/lorvane".
    if (error) real = executable.lexically_normal();

    MainBundle bundle;
    bundle.path_ = real.parent_path();
    const fs::path binFolder = real.parent_path();
    if (real.filename() != "lorvane" || binFolder.filename() != "bin") return bundle;
    const fs::path installation = binFolder.parent_path();
    const fs::path releaseFile = installation / "lorvane-release";
    try {
        // file_size throws when the file is missing, and the catch below then keeps the
        // executable's folder.
        if (fs::file_size(releaseFile) > MAX_RELEASE_FILE_BYTES) return bundle;
        auto values = parseReleaseFile(readFileContents(releaseFile));
        if (!values) return bundle;
        // path_ is replaced only after parsing succeeds, so a release file that does not parse
        // leaves the executable's folder.
        bundle.path_ = installation;
        if (auto found = values->find("VERSION"); found != values->end()) bundle.shortVersion_ = found->second;
        if (auto found = values->find("ID"); found != values->end()) bundle.identifier_ = found->second;
    } catch (const std::exception&) {
        // An unreadable release file leaves the executable's folder.
    }
    return bundle;
}

MainBundle MainBundle::current() { return forExecutable("/proc/self/exe"); }

}  // namespace platform

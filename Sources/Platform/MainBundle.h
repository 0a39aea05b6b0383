#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where the running program is installed. An executable at
// "<folder>/bin/lorvane" beside a release file "<folder>/lorvane-release" that
// parses makes "<folder>" the installation, its "VERSION" the short version
// and its "ID" the identifier. Anything else (a build tree, a copied binary)
// has no short version, and its path is the executable's own folder.
class MainBundle {
public:
    // The bundle of an executable, from its real path (links resolved).
    static MainBundle forExecutable(const std::filesystem::path& executable);
    // The running program's, from /proc/self/exe.
    static MainBundle current();

    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::string>& shortVersion() const { return shortVersion_; }
    const std::optional<std::string>& identifier() const { return identifier_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> shortVersion_;
    std::optional<std::string> identifier_;
};

}  // namespace platform

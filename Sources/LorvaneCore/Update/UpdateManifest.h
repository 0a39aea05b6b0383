#pragma once

#include <optional>
#include <string>

namespace lorvane {

// The update channel's description of its newest version ("update.json"),
// read and validated by UpdateInstaller::parseManifest; never written.
struct UpdateManifest {
    std::string version;               // three numbers joined by dots
    std::string sha256;                // the archive's digest: 64 hexadecimal digits, any case
    std::optional<std::string> notes;  // what is new; none when missing or null

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

}  // namespace lorvane

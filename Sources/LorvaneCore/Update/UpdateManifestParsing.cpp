#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/JSON/JsonReader.h"

#include <unicode/utf8.h>

namespace lorvane::UpdateInstaller {

namespace {

bool isHexDigit(UChar32 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= 0xFF10 && c <= 0xFF19) ||
           (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

// 64 hexadecimal digits, ASCII or fullwidth. Each allowed character is a
// grapheme of its own, so counting characters counts graphemes: a combining
// mark is itself no digit and fails the check.
bool isDigest(std::string_view text) {
    if (text.size() > 64 * 3) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    int count = 0;
    while (index < length) {
        UChar32 character;
        U8_NEXT(bytes, index, length, character);
        if (character < 0 || !isHexDigit(character)) return false;
        ++count;
    }
    return count == 64;
}

}  // namespace

UpdateManifest parseManifest(std::string_view body) {
    UpdateManifest manifest;
    try {
        const nlohmann::json json = platform::parseJson(std::string(body));
        if (!json.is_object()) throw UpdateInstallerError::invalidManifest();
        const platform::JsonReader reader(json);
        manifest.version = reader.string("version");
        manifest.sha256 = reader.string("sha256");
        manifest.notes = reader.optionalString("notes");
    } catch (const UpdateInstallerError&) {
        throw;
    } catch (const std::exception&) {
        // The decoder's own message is not kept.
        throw UpdateInstallerError::invalidManifest();
    }
    if (!isValidVersion(manifest.version) || !isDigest(manifest.sha256)) throw UpdateInstallerError::invalidManifest();
    return manifest;
}

}  // namespace lorvane::UpdateInstaller

/*
 * Makes, reads and writes the 16-byte identifiers. random() fills random bytes and stamps in the
 * version and variant bits. parse() checks the dashed 36-character layout before the uuid library
 * converts the text, and string() writes upper-case text through the same library.
 */
#include "Platform/UUID.h"

#include "Platform/RandomBytes.h"

#include <cctype>
#include <cstring>
#include <uuid/uuid.h>

namespace platform {

UUID UUID::random() {
    UUID id;
    fillRandomBytes(id.bytes_.data(), id.bytes_.size());
    id.bytes_[6] = static_cast<uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
    id.bytes_[8] = static_cast<uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // Dashes must sit at offsets 8, 13, 18 and 23, with hex digits of either case everywhere else;
    // any other text gives no value.
    if (text.size() != 36) return std::nullopt;
    char buffer[37];
    for (size_t i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        buffer[i] = c;
    }
    buffer[36] = '\0';
    UUID id;
    if (uuid_parse(buffer, id.bytes_.data()) != 0) return std::nullopt;
    return id;
}

std::string UUID::string() const {
    char buffer[37];
    uuid_unparse_upper(bytes_.data(), buffer);
    return buffer;
}

}  // namespace platform

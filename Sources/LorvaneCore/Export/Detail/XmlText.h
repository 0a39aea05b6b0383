#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Text for the character data of an XML 1.0 element: "&", "<" and ">" become
// entities (nothing else is escaped; line feeds stay raw), and characters that
// XML 1.0 forbids (U+0000–U+0008, U+000B, U+000C, U+000E–U+001F, U+FFFE,
// U+FFFF) and bytes that are not UTF-8 are dropped, so the result is always
// well-formed.
void appendXmlText(std::string& output, std::string_view text);

}  // namespace lorvane

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane {

// Text that came from elsewhere (a sender's name, a title, a file or archive
// entry name, a server's message) made safe for one line of the log or of a
// message: line feed, carriage return and tab read "\n", "\r" and "\t"; every
// other control character (C0, DEL, C1) and the line and paragraph separators
// U+2028 and U+2029 read "\u" and four hexadecimal digits; a byte that is no
// part of valid UTF-8 reads "\x" and two. Everything else stays as it is.
std::string escapedControlCharacters(std::string_view text);

// The escaped text of at most `maximumCharacters` code points of `text`,
// followed by "…" when some were cut.
std::string oneLineText(std::string_view text, std::size_t maximumCharacters = 256);

}  // namespace lorvane

/*
 * Turns text into desktop entry values: desktopEntryString escapes a string value, and
 * desktopEntryExecArgument builds a quoted Exec argument and then passes it through
 * desktopEntryString.
 */
#include "Lorvane/App/Desktop/DesktopEntryQuoting.h"

namespace lorvane {

std::string desktopEntryString(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char letter : value) {
        switch (letter) {
            case '\\': escaped += "\\\\"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            case '\n': escaped += "\\n"; break;
            default: escaped += letter;
        }
    }
    return escaped;
}

std::string desktopEntryExecArgument(std::string_view value) {
    std::string quoted = "\"";
    for (const char letter : value) {
        if (letter == '"' || letter == '`' || letter == '$' || letter == '\\') quoted += '\\';
        if (letter == '%') quoted += '%';
        quoted += letter;
    }
    quoted += '"';
    // The two escape layers stack: a$b becomes "a\$b" here, then "a\\$b" once the string escaping
    // doubles the backslash.
    return desktopEntryString(quoted);
}

}  // namespace lorvane

/*
 * Turns command-line arguments into the paths of existing audio or video files. Each argument is
 * made absolute: a leading "/", a file URI with an empty host, or a path relative to
 * workingDirectory. It must then be valid UTF-8 so Qt can take it as a QString, must stat as a
 * regular file, and must get a MIME type from QMimeDatabase that isAudioOrVideoType accepts. An
 * argument that fails any step is dropped silently, and the order and duplicates of the rest are
 * kept.
 */
#include "LorvaneShare/ShareProgram/SharedMedia.h"

#include "LorvaneShare/ShareProgram/MediaType.h"

#include <QByteArrayView>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringDecoder>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace lorvane::share {

namespace {

// Returns -1 for anything that is not a hex digit.
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// Whether the argument starts with a URI scheme ("name:").
bool hasScheme(const std::string& argument) {
    const size_t colon = argument.find(':');
    // A colon at the start gives no scheme, so ":x" is taken as a relative path.
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t index = 0; index < colon; ++index) {
        const char letter = argument[index];
        const bool alpha = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
        const bool other = (letter >= '0' && letter <= '9') || letter == '+' || letter == '-' || letter == '.';
        // The first character must be a letter, and later ones may also be digits, "+", "-" or
        // ".". So "take:2.ogg" counts as a URI, is not a file URI and is dropped, while
        // "./take:2.ogg" stays relative.
        if (!alpha && !(index > 0 && other)) return false;
    }
    return true;
}

// The local path of a file:// URI with an empty host, percent escapes decoded;
// none for any other URI or a malformed escape.
std::optional<std::string> localPathOfURI(const std::string& uri) {
    constexpr std::string_view prefix = "file://";
    if (uri.size() <= prefix.size() || uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (uri[prefix.size()] != '/') return std::nullopt;  // a host, which is not this computer
    std::string path;
    for (size_t index = prefix.size(); index < uri.size(); ++index) {
        const char letter = uri[index];
        // A query or fragment rejects the URI instead of being cut off.
        if (letter == '?' || letter == '#') return std::nullopt;
        if (letter != '%') {
            path += letter;
            continue;
        }
        // An escape needs two more characters, so a trailing "%4" is rejected.
        if (index + 2 >= uri.size()) return std::nullopt;
        const int high = hexValue(uri[index + 1]);
        const int low = hexValue(uri[index + 2]);
        // "%00" is refused because a NUL byte would end the path early when it is passed on as a C
        // string.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // Example: "%20" gives 2*16+0 = 32, a space.
        path += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return path;
}

std::optional<std::string> absolutePath(const std::string& argument, const fs::path& workingDirectory) {
    if (argument.empty()) return std::nullopt;
    // Absolute paths pass unchanged, ".." and "//" included.
    if (argument.front() == '/') return argument;
    if (hasScheme(argument)) return localPathOfURI(argument);
    // A relative argument is usable only with an absolute working directory.
    if (workingDirectory.empty() || !workingDirectory.is_absolute()) return std::nullopt;
    return (workingDirectory / argument).string();
}

std::optional<QString> utf8Text(const std::string& bytes) {
    // Stateless decoding keeps no partial sequence, so hasError reflects this path alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a regular file passes and the link's own path is what gets
    // kept.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::vector<std::string> sharedMediaFiles(const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
    const QMimeDatabase database;
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        const std::optional<std::string> path = absolutePath(argument, workingDirectory);
        if (!path) continue;
        const std::optional<QString> text = utf8Text(*path);
        if (!text || !isRegularFile(*path)) continue;
        // MatchDefault lets the database weigh the file's contents as well as its name.
        if (isAudioOrVideoType(database.mimeTypeForFile(*text, QMimeDatabase::MatchDefault))) files.push_back(*path);
    }
    return files;
}

}  // namespace lorvane::share

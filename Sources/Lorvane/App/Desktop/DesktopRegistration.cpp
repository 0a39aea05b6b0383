#include "Lorvane/App/Desktop/DesktopRegistration.h"

#include "Lorvane/App/Desktop/DesktopEntryQuoting.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"

#include <array>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

struct DesktopFile {
    const char* name;  // below share/ and below the data folder alike
    mode_t mode;
    const char* program;  // the binary its Exec lines run; empty for none
};

// KDE runs a service menu from the user's folder only when it is executable.
constexpr std::array<DesktopFile, 4> desktopFiles = {{
    {"applications/com.quarnesh.lorvane.desktop", 0644, "lorvane"},
    {"kio/servicemenus/com.quarnesh.lorvane.share.desktop", 0755, "lorvane-share"},
    {"nautilus/scripts/Лорвейн", 0755, "lorvane-share"},
    {"icons/hicolor/scalable/apps/com.quarnesh.lorvane.svg", 0644, ""},
}};

constexpr std::uintmax_t largestDesktopFile = 1024 * 1024;

// The laid-out file with its Exec and TryExec lines (and the script's exec
// line) naming `program`.
std::string withProgram(const std::string& laidOut, const fs::path& program) {
    std::string result;
    size_t start = 0;
    while (start < laidOut.size()) {
        size_t end = laidOut.find('\n', start);
        if (end == std::string::npos) end = laidOut.size();
        const std::string_view line(laidOut.data() + start, end - start);
        if (line.starts_with("Exec="))
            result += "Exec=" + desktopEntryExecArgument(program.string()) + " %F";
        else if (line.starts_with("TryExec="))
            result += "TryExec=" + desktopEntryString(program.string());
        else if (line.starts_with("exec "))
            result += "exec " + shellQuoted(program.string()) + " \"$@\"";
        else
            result += line;
        if (end < laidOut.size()) result += '\n';
        start = end + 1;
    }
    return result;
}

bool holds(const fs::path& target, const std::string& content) {
    try {
        return platform::readFileContents(target, largestDesktopFile) == content;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the installation holds `program` as a file it may run: a desktop file
// naming a program that is not there would offer an action that does nothing.
bool isRunnable(const fs::path& program) {
    std::error_code error;
    return fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0;
}

std::string writeFailureReason(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
    if (dynamic_cast<const platform::PosixError*>(&error)) return error.what();
    return "the file could not be written";
}

}  // namespace

void registerDesktopFiles(const platform::MainBundle& installation, const fs::path& dataHome) {
    if (!installation.identifier() || installation.identifier()->empty()) return;
    const fs::path bin = installation.path() / "bin";
    if (bin.string().find('\n') != std::string::npos) {
        log("Рабочий стол: не удалось записать файлы — путь установки содержит перевод строки");
        return;
    }
    for (const DesktopFile& file : desktopFiles) {
        const std::string name = fs::path(file.name).filename().string();
        if (*file.program && !isRunnable(bin / file.program)) {
            log("Рабочий стол: не удалось записать " + name + " — в установке нет программы " + file.program);
            continue;
        }
        try {
            std::string content =
                platform::readFileContents(installation.path() / "share" / file.name, largestDesktopFile);
            if (*file.program) content = withProgram(content, bin / file.program);
            const fs::path target = dataHome / file.name;
            if (holds(target, content)) continue;
            fs::create_directories(target.parent_path());
            platform::writeFileAtomically(content, target, file.mode);
        } catch (const std::exception& error) {
            log("Рабочий стол: не удалось записать " + name + " — " + writeFailureReason(error));
        }
    }
}

}  // namespace lorvane

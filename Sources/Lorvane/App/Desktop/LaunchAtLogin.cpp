/*
 * Manages the autostart entry in the configuration folder. readIsOn parses the file, isOn caches
 * that answer, and toggle removes or writes the entry and then drops the cache, so the next isOn
 * reads the disk again. The written entry runs the program path given at construction, which
 * shared() takes from the running process's executable link.
 */
#include "Lorvane/App/Desktop/LaunchAtLogin.h"

#include "Lorvane/App/Desktop/DesktopEntryQuoting.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

constexpr std::uintmax_t largestEntry = 64 * 1024;

// A link that cannot be read yields an empty path, and toggle then refuses to switch autostart on.
fs::path runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(fs::path configHome, fs::path program)
    : configHome_(std::move(configHome)), program_(std::move(program)) {}

LaunchAtLogin& LaunchAtLogin::shared() {
    static LaunchAtLogin instance(platform::folders::configHome(), runningProgram());
    return instance;
}

fs::path LaunchAtLogin::file() const { return configHome_ / "autostart" / "com.quarnesh.lorvane.desktop"; }

// Any exception from the read counts as off; otherwise, any line equal to Hidden=true, once a
// trailing carriage return is dropped, means off.
bool LaunchAtLogin::readIsOn() const {
    try {
        const std::string content = platform::readFileContents(file(), largestEntry);
        std::istringstream lines(content);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "Hidden=true") return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool LaunchAtLogin::isOn() {
    if (!cached_) cached_ = readIsOn();
    return *cached_;
}

std::string LaunchAtLogin::entry() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lorvane\n"
           "Name[ru]=Лорвейн\n"
           "Exec=" +
           desktopEntryExecArgument(program_.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void LaunchAtLogin::toggle() {
    const bool on = isOn();
    try {
        if (on) {
            std::error_code error;
            // A file that is already gone is not an error: remove then returns false with no error
            // code, so only a real failure is thrown.
            if (!fs::remove(file(), error) && error) throw fs::filesystem_error("remove", error);
            log("Автозапуск выключен");
        } else {
            // A line feed in the path would split the one-line Exec key, so an empty path or one
            // holding a line feed refuses the switch and is logged.
            if (program_.empty() || program_.string().find('\n') != std::string::npos)
                throw std::runtime_error("не найден путь к программе");
            fs::create_directories(file().parent_path());
            // The autostart folder is created first if needed, then the entry is written
            // atomically with mode 0644.
            platform::writeFileAtomically(entry(), file(), 0644);
            log("Автозапуск включён");
        }
    } catch (const fs::filesystem_error& error) {
        // Filesystem errors log the system error's message; any other exception logs its localized
        // description.
        log("Автозапуск переключить не удалось: " + error.code().message());
    } catch (const std::exception& error) {
        log("Автозапуск переключить не удалось: " + platform::localizedDescription(error));
    }
    // The cache is dropped after a failure too, so isOn never keeps a stale answer.
    cached_.reset();
}

}  // namespace lorvane

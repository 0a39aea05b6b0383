/*
 * Hands a prepared update to a detached bash helper that replaces the installation after this
 * program exits. updateHelperScript puts the quoted values ahead of a fixed body. The body waits
 * for the program to end, stops any process still running the installed executable, moves the
 * installation to a sibling backup and copies the staged one in. It then checks the release file
 * and the tree, starts the new version, and rolls back on failure. launchPreparedUpdate writes the
 * text to a fresh private file and starts the interpreter in a new session, with the update log
 * for output.
 */
#include "LorvaneCore/Update/UpdateHelperScript.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Update/SystemTool.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/UUID.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// Everything after the variables. Every program is named by its absolute path.
constexpr const char* SCRIPT_BODY = R"SCRIPT(
cleanup() {
    /usr/bin/rm -rf "$WORK_DIR" >/dev/null 2>&1
    /usr/bin/rm -f "$SCRIPT_PATH" >/dev/null 2>&1
}
trap cleanup EXIT

log() {
    printf '[%s] %s\n' "$(/usr/bin/date -u '+%Y-%m-%dT%H:%M:%SZ')" "$1"
}

start_app() {
    umask "$APP_UMASK"
    /usr/bin/setsid "$APP_PATH/bin/lorvane" </dev/null >/dev/null 2>&1 &
    STARTED_PID=$!
    umask 077
}

# Only a backup this script made is ever moved back over the installation.
BACKUP_MADE=0

rollback() {
    log "Возвращаю прежнюю версию."
    if [ "$BACKUP_MADE" = 1 ] && [ -d "$BACKUP_APP" ]; then
        /usr/bin/rm -rf "$APP_PATH"
        /usr/bin/mv "$BACKUP_APP" "$APP_PATH"
    fi
    if [ -d "$APP_PATH" ]; then
        start_app
    fi
    exit 1
}

log "Готовлю замену на версию $TARGET_VERSION."

[ -d "$STAGED_APP" ] || rollback
[ -d "$APP_PATH" ] || rollback
if [ -e "$BACKUP_APP" ] || [ -L "$BACKUP_APP" ]; then rollback; fi
[ -w "$APP_PATH" ] || rollback
[ -w "$APP_PARENT" ] || rollback

tries=0
while [ "$tries" -lt 40 ]; do
    /usr/bin/kill -0 "$APP_PID" >/dev/null 2>&1 || break
    /usr/bin/sleep 0.25
    tries=$((tries + 1))
done
if [ "$tries" -ge 40 ]; then
    /usr/bin/kill -TERM "$APP_PID" >/dev/null 2>&1
    /usr/bin/sleep 1
    if /usr/bin/kill -0 "$APP_PID" >/dev/null 2>&1; then rollback; fi
fi

# End whatever still runs the installation's program, found by its executable
# (never by a pattern over command lines).
APP_EXECUTABLE="$(/usr/bin/readlink -f "$APP_PATH/bin/lorvane" 2>/dev/null)"
if [ -n "$APP_EXECUTABLE" ]; then
    for process in /proc/[0-9]*; do
        process_pid="${process#/proc/}"
        [ "$process_pid" = "$$" ] && continue
        process_executable="$(/usr/bin/readlink "$process/exe" 2>/dev/null)" || continue
        if [ "$process_executable" = "$APP_EXECUTABLE" ]; then
            /usr/bin/kill -TERM "$process_pid" >/dev/null 2>&1
        fi
    done
fi
/usr/bin/sleep 1

log "Заменяю приложение."
/usr/bin/mv "$APP_PATH" "$BACKUP_APP" || rollback
BACKUP_MADE=1
/usr/bin/cp -a "$STAGED_APP" "$APP_PATH" || rollback

log "Проверяю установленное."
[ -f "$APP_PATH/bin/lorvane" ] && [ -x "$APP_PATH/bin/lorvane" ] || rollback
INSTALLED_ID="$(/usr/bin/sed -n 's/^ID=//p' "$RELEASE_FILE" 2>/dev/null)"
[ "$INSTALLED_ID" = @IDENTIFIER@ ] || rollback
INSTALLED_VERSION="$(/usr/bin/sed -n 's/^VERSION=//p' "$RELEASE_FILE" 2>/dev/null)"
[ "$INSTALLED_VERSION" = "$TARGET_VERSION" ] || rollback
/usr/bin/diff -r -q --no-dereference "$STAGED_APP" "$APP_PATH" || rollback

log "Запускаю обновлённое приложение."
start_app
/usr/bin/sleep 2
# Still running, or already ended well; a zombie is collected by the wait.
if ! /usr/bin/kill -0 "$STARTED_PID" >/dev/null 2>&1; then
    wait "$STARTED_PID" || rollback
fi

/usr/bin/rm -rf "$BACKUP_APP" >/dev/null 2>&1
log "Версия $TARGET_VERSION установлена."
exit 0
)SCRIPT";

// The update log opened for appending, or -1 when it cannot be (the helper
// then keeps the program's own streams). A link is never followed and only a
// regular file is written to.
int openUpdateLog() {
    const fs::path path = updateHelperLogPath();
    try {
        // A log folder that cannot be made only means running without a log.
        platform::createPrivateDirectories(path.parent_path(), 0700);
    } catch (const fs::filesystem_error&) {
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO. The fstat check then keeps only regular
    // files, and the fcntl clears O_NONBLOCK for the writes.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int descriptor = ::open(path.c_str(), flags);
    // Only an absent log is created, exclusively and with mode 0600.
    if (descriptor < 0 && errno == ENOENT) descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, O_WRONLY | O_APPEND);
    return descriptor;
}

}  // namespace

fs::path updateHelperLogPath() { return platform::folders::logs() / "Lorvane-update.log"; }

// Wraps the value in single quotes and replaces each quote with '"'"'. For example, it's becomes
// 'it'"'"'s', which bash reads back unchanged.
std::string shellQuoted(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string updateHelperScript(pid_t pid, const std::string& targetVersion, const std::string& stagedAppPath,
                               const std::string& workDirectory, const std::string& backupAppPath,
                               const std::string& appPath, mode_t appMask) {
    char mask[8];
    // Only the permission bits are kept, in four octal digits: a mask of 022 is written as 0022.
    std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(appMask & 0777));
    // umask 077 narrows what the script itself creates. start_app switches to the program's own
    // mask only while it launches the new version.
    std::string script = "#!/bin/bash\nset -u\numask 077\n\n";
    // $0 is the script's own path, which the EXIT trap deletes along with the work folder.
    script += "SCRIPT_PATH=\"$0\"\n";
    script += "APP_PID=" + std::to_string(pid) + "\n";
    script += "APP_UMASK=" + std::string(mask) + "\n";
    script += "TARGET_VERSION=" + shellQuoted(targetVersion) + "\n";
    script += "STAGED_APP=" + shellQuoted(stagedAppPath) + "\n";
    script += "WORK_DIR=" + shellQuoted(workDirectory) + "\n";
    script += "BACKUP_APP=" + shellQuoted(backupAppPath) + "\n";
    script += "APP_PATH=" + shellQuoted(appPath) + "\n";
    script += "APP_PARENT=\"$(/usr/bin/dirname \"$APP_PATH\")\"\n";
    script += "RELEASE_FILE=\"$APP_PATH/lorvane-release\"\n";
    std::string body = SCRIPT_BODY;
    const std::string placeholder = "@IDENTIFIER@";
    // The body holds one placeholder, in the ID comparison, and it becomes the quoted bundle
    // identifier.
    body.replace(body.find(placeholder), placeholder.size(), shellQuoted(UPDATE_BUNDLE_IDENTIFIER));
    return script + body;
}

mode_t currentFileModeMask() {
    // The kernel shows it in the status file. Without that line the mask is
    // swapped for 077 for a moment, which can only narrow what other threads
    // create meanwhile.
    try {
        const std::string status = platform::readFileContents("/proc/self/status", 1 << 16);
        // The label starts with a newline so that only a line beginning with Umask: matches. The
        // value is read as octal, so "0022" gives 022.
        const std::string_view label = "\nUmask:\t";
        const size_t at = status.find(label);
        if (at != std::string::npos) {
            unsigned value = 0;
            const char* first = status.data() + at + label.size();
            const auto [end, error] = std::from_chars(first, status.data() + status.size(), value, 8);
            if (error == std::errc() && end != first) return static_cast<mode_t>(value & 0777);
        }
    } catch (const platform::PosixError&) {}
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

void writeUpdateHelperScriptFile(const std::string& text, const fs::path& path) {
    // O_EXCL never reuses an existing file, and fchmod sets exactly 0600 past the umask. The
    // single-link regular-file check runs before and after the write. Any failure, a failed close
    // included, removes the file.
    const int descriptor = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) throw platform::currentPosixError();
    try {
        platform::validateSingleLinkRegularFileDescriptor(descriptor);
        if (::fchmod(descriptor, 0600) != 0) throw platform::currentPosixError();
        platform::writeAllData(text, descriptor);
        platform::validateSingleLinkRegularFileDescriptor(descriptor);
    } catch (...) {
        ::close(descriptor);
        ::unlink(path.c_str());
        throw;
    }
    if (::close(descriptor) != 0) {
        const platform::PosixError failure = platform::currentPosixError();
        ::unlink(path.c_str());
        throw failure;
    }
}

fs::path writeUpdateHelperScript(const std::string& text, const fs::path& directory) {
    // A random UUID in the name keeps each script file separate within the folder.
    const fs::path path = directory / ("lorvane-update-" + platform::UUID::random().string() + ".sh");
    writeUpdateHelperScriptFile(text, path);
    return path;
}

pid_t launchPreparedUpdate(const PreparedUpdate& prepared, pid_t pid, const fs::path& appPath,
                           const UpdateInstallerConfiguration& configuration) {
    // The backup sits beside the installation under a hidden random name. The script stops before
    // any move if something already exists there.
    const fs::path backup = appPath.parent_path() / (".Lorvane-update-backup-" + platform::UUID::random().string());
    const std::string script =
        updateHelperScript(pid, prepared.version, prepared.stagedAppURL.string(), prepared.workDirectory.string(),
                           backup.string(), appPath.string(), currentFileModeMask());
    const fs::path scriptPath = writeUpdateHelperScript(script, configuration.makeTemporaryFolder());

    const int log = openUpdateLog();
    platform::ChildProcessOptions options;
    options.executable = configuration.interpreter;
    options.arguments = {scriptPath.string()};
    // The helper gets only the variables that systemToolProcessEnvironment lets through.
    options.environment = systemToolProcessEnvironment(currentProcessEnvironment());
    options.input = platform::ChildStream::discard;
    if (log >= 0) {
        options.output = platform::ChildStream::descriptor;
        options.errors = platform::ChildStream::descriptor;
        options.descriptor = log;
    }
    // The helper gets a session of its own, apart from this program's.
    options.newSession = true;
    pid_t helper = -1;
    try {
        helper = platform::ChildProcess::start(options).pid();
    } catch (...) {
        if (log >= 0) ::close(log);
        std::error_code ignored;
        fs::remove(scriptPath, ignored);
        fs::remove_all(prepared.workDirectory, ignored);
        throw;
    }
    // This process no longer writes to the log, so its descriptor is closed once the helper has
    // started.
    if (log >= 0) ::close(log);
    lorvane::log("Обновление: помощник запущен, ставим " + prepared.version);
    return helper;
}

}  // namespace lorvane

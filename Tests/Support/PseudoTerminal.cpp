/*
 * Gives a test a pseudo-terminal to capture what code writes as its standard error. The
 * constructor opens the screen end, opens its paired terminal end, then starts a reader thread
 * that appends every byte reaching the screen end to a buffer under a mutex and wakes waiters
 * through a condition variable. readUpToMarker writes a marker through the terminal end and waits
 * until the reader has seen it, so everything written before it has been captured. screenRows
 * turns captured bytes into the rows a terminal would display. StandardErrorRedirection puts a
 * descriptor in place of standard error and puts the saved one back when it is destroyed.
 */
#include "PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace lorvane::testing {

namespace {

[[noreturn]] void fail(const std::string& step) { throw std::runtime_error(step + ": " + std::strerror(errno)); }

// The bytes of the UTF-8 character starting at `text[at]`.
size_t characterLength(std::string_view text, size_t at) {
    // The lead byte alone sets the length: 0xF0 and up is 4 bytes, 0xE0 and up is 3, 0xC0 and up
    // is 2, and ASCII or a stray continuation byte is 1.
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Clamps a sequence cut off at the end, so 0xE2 with only 2 bytes left gives 2 and never reads
    // past the view.
    return std::min(length, text.size() - at);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the test process from taking this as its controlling terminal, and O_CLOEXEC
    // keeps child processes from inheriting it.
    screen_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (screen_ < 0) fail("posix_openpt");
    // grantpt and unlockpt must both succeed before the name from ptsname can be opened.
    if (::grantpt(screen_) != 0) fail("grantpt");
    if (::unlockpt(screen_) != 0) fail("unlockpt");
    const char* name = ::ptsname(screen_);
    if (!name) fail("ptsname");
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) fail(std::string("open ") + name);
    // The reader starts only after both ends are open, so it never reads an invalid descriptor.
    reader_ = std::thread([this] { read(); });
}

PseudoTerminal::~PseudoTerminal() {
    // With the terminal end closed, the screen end's reads end in EIO.
    ::close(terminal_);
    // Joining before closing the screen end keeps the reader from reading a closed descriptor.
    reader_.join();
    ::close(screen_);
}

void PseudoTerminal::read() {
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(screen_, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; end of file or any other error, such as EIO
        // once the terminal end is closed, ends the thread.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<size_t>(count));
        arrived_.notify_all();
    }
}

std::string PseudoTerminal::readUpToMarker(std::string_view marker) {
    for (std::string_view left = marker; !left.empty();) {
        // A write can be partial, so the loop keeps writing until the whole marker is out.
        const ssize_t written = ::write(terminal_, left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail("write to the terminal");
        left.remove_prefix(static_cast<size_t>(written));
    }
    std::unique_lock lock(mutex_);
    // The predicate also covers a marker that arrived before the wait began, as well as spurious
    // wakeups.
    arrived_.wait(lock, [&] { return received_.find(marker) != std::string::npos; });
    const size_t at = received_.find(marker);
    std::string before = received_.substr(0, at);
    // Drops the marker and everything before it, so bytes after it stay for the next call.
    received_.erase(0, at + marker.size());
    return before;
}

// Each row holds one string per column, so a multibyte character fills one cell. Example:
// "ab\rX\n" gives the rows "Xb" and "", because a trailing line feed opens an empty row.
std::vector<std::string> screenRows(std::string_view bytes) {
    std::vector<std::vector<std::string>> rows(1);
    size_t column = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = characterLength(bytes, at);
        const std::string_view character = bytes.substr(at, length);
        at += length;
        if (character == "\r") {
            column = 0;
        } else if (character == "\n") {
            rows.emplace_back();
            column = 0;
        } else {
            auto& row = rows.back();
            // A character written past the row's end pads the gap with spaces.
            if (row.size() <= column) row.resize(column + 1, " ");
            row[column++] = std::string(character);
        }
    }
    std::vector<std::string> shown;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& character : row) text += character;
        shown.push_back(std::move(text));
    }
    return shown;
}

StandardErrorRedirection::StandardErrorRedirection(int descriptor) {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0) fail("dup of standard error");
    if (::dup2(descriptor, STDERR_FILENO) < 0) fail("dup2 onto standard error");
}

StandardErrorRedirection::~StandardErrorRedirection() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

}  // namespace lorvane::testing

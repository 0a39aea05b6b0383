/*
 * Reads one line from a stream, with terminal echo optionally turned off. When hiding on a
 * terminal, EchoSuppression saves the terminal settings, installs handlers that restore them on
 * interrupt, terminate or hangup, and turns echo off. Everything is undone once the read returns,
 * and the prompt is shown only after echo is off.
 */
#include "Lorvane/HiddenLineReader.h"

#include "Lorvane/ConsoleStreams.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace lorvane {

namespace {

// What a signal handler needs to put the terminal back: set before the
// handlers are installed, only read by them.
int savedDescriptor = -1;
termios savedSettings{};

constexpr std::array<int, 3> restoringSignals = {SIGINT, SIGTERM, SIGHUP};

// Puts the saved settings back, resets the signal to its default action and raises it again. The
// process then ends as the signal asks, with its terminal usable. Every call here is on the POSIX
// async-signal-safe list.
extern "C" void restoreTerminalAndRaise(int signalNumber) {
    ::tcsetattr(savedDescriptor, TCSANOW, &savedSettings);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
}

// Echo off for its lifetime; the destructor restores the settings and the
// earlier signal actions.
class EchoSuppression {
public:
    explicit EchoSuppression(int descriptor) {
        // If the settings cannot be read, nothing is changed and active_ stays false, so the
        // destructor does nothing.
        if (::tcgetattr(descriptor, &savedSettings) != 0) return;
        savedDescriptor = descriptor;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&action.sa_mask);
        // The handlers are installed before echo goes off, so a signal that arrives later still
        // restores the terminal.
        for (size_t index = 0; index < restoringSignals.size(); ++index)
            ::sigaction(restoringSignals[index], &action, &previousActions_[index]);
        termios quiet = savedSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
        // TCSANOW, not TCSAFLUSH: input typed ahead belongs to the line.
        active_ = ::tcsetattr(descriptor, TCSANOW, &quiet) == 0;
        // If echo cannot be turned off, the earlier signal actions come back at once.
        if (!active_) restoreSignalActions();
    }
    ~EchoSuppression() {
        if (!active_) return;
        ::tcsetattr(savedDescriptor, TCSANOW, &savedSettings);
        restoreSignalActions();
    }
    EchoSuppression(const EchoSuppression&) = delete;
    EchoSuppression& operator=(const EchoSuppression&) = delete;

private:
    void restoreSignalActions() {
        for (size_t index = 0; index < restoringSignals.size(); ++index)
            ::sigaction(restoringSignals[index], &previousActions_[index], nullptr);
    }

    std::array<struct sigaction, restoringSignals.size()> previousActions_{};
    bool active_ = false;
};

// getline allocates and grows the buffer, which is freed on every path. The length is used, so
// bytes after a NUL are kept. A last line without a newline is kept whole. End of input before any
// character, or a read error, gives nullopt.
std::optional<std::string> readLine(std::FILE* input) {
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, input);
    std::optional<std::string> line;
    if (length >= 0) {
        line.emplace(buffer, static_cast<size_t>(length));
        if (!line->empty() && line->back() == '\n') line->pop_back();
    }
    std::free(buffer);
    return line;
}

}  // namespace

namespace {

void showPrompt(const std::string& prompt) {
    // An empty prompt prints nothing, not even a newline. The flush makes the prompt appear before
    // the read blocks.
    if (prompt.empty()) return;
    writeLine(stdout, prompt);
    std::fflush(stdout);
}

}  // namespace

std::optional<std::string> readInputLine(std::FILE* input, bool hidden, const std::string& prompt) {
    const int descriptor = ::fileno(input);
    // Without hiding, or when the stream is not a terminal (piped input, for example), the line is
    // read plainly.
    if (!hidden || !::isatty(descriptor)) {
        showPrompt(prompt);
        return readLine(input);
    }
    // suppression lives until the return, so echo comes back only after readLine has copied the
    // line.
    EchoSuppression suppression(descriptor);
    showPrompt(prompt);
    return readLine(input);
}

}  // namespace lorvane

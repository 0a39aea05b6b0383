#include "Lorvane/Program/HiddenLineReader.h"

#include "Lorvane/Program/ConsoleStreams.h"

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

constexpr std::array<int, 4> restoringSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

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
        if (::tcgetattr(descriptor, &savedSettings) != 0) return;
        savedDescriptor = descriptor;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < restoringSignals.size(); ++index)
            ::sigaction(restoringSignals[index], &action, &previousActions_[index]);
        termios quiet = savedSettings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
        // TCSANOW, not TCSAFLUSH: input typed ahead belongs to the line.
        active_ = ::tcsetattr(descriptor, TCSANOW, &quiet) == 0;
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

InputLine readLine(std::FILE* input, std::size_t maximumBytes) {
    InputLine line;
    std::string text;
    bool any = false;
    for (int c = std::getc(input); c != EOF; c = std::getc(input)) {
        any = true;
        if (c == '\n') break;
        // Past the limit the line is still read to its end, so none of it is left for a later read.
        if (text.size() == maximumBytes) line.tooLong = true;
        if (!line.tooLong) text.push_back(static_cast<char>(c));
    }
    if (any && !line.tooLong) line.text = std::move(text);
    return line;
}

}  // namespace

namespace {

void showPrompt(const std::string& prompt) {
    if (prompt.empty()) return;
    writeLine(stdout, prompt);
    std::fflush(stdout);
}

}  // namespace

InputLine readInputLine(std::FILE* input, bool hidden, const std::string& prompt, std::size_t maximumBytes) {
    const int descriptor = ::fileno(input);
    if (!hidden || !::isatty(descriptor)) {
        showPrompt(prompt);
        return readLine(input, maximumBytes);
    }
    EchoSuppression suppression(descriptor);
    showPrompt(prompt);
    return readLine(input, maximumBytes);
}

}  // namespace lorvane

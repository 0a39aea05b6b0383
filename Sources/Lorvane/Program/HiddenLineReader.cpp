#include "Lorvane/Program/HiddenLineReader.h"

#include "Lorvane/Program/ConsoleStreams.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace lorvane {

namespace {

// What a signal handler needs to put the terminal back and take it again:
// set before the handlers are installed, only read by them (and the settings
// read again by the stop handler once the process goes on).
int savedDescriptor = -1;
termios savedSettings{};
const char* promptLine = nullptr;  // the prompt and its line feed, shown again after a stop
std::size_t promptLineSize = 0;

constexpr std::array<int, 4> restoringSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

termios withoutEcho(termios settings) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_lflag |= ECHONL;  // the Enter still moves to the next line
    return settings;
}

extern "C" void restoreTerminalAndRaise(int signalNumber) {
    ::tcsetattr(savedDescriptor, TCSANOW, &savedSettings);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
}

// Ctrl-Z: the terminal goes back to the shell as it was, the process stops as
// it would have, and once it goes on (fg) the echo is off again, over the
// settings the terminal has then, and the prompt shows again. Typed-ahead
// input was dropped by the terminal with the stop. Every call here is safe in
// a signal handler.
extern "C" void restoreTerminalAndStop(int) {
    const int savedErrno = errno;
    ::tcsetattr(savedDescriptor, TCSANOW, &savedSettings);
    struct sigaction stopAction {};
    stopAction.sa_handler = SIG_DFL;
    sigemptyset(&stopAction.sa_mask);
    struct sigaction ownAction {};
    ::sigaction(SIGTSTP, &stopAction, &ownAction);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t handlerMask;
    ::pthread_sigmask(SIG_UNBLOCK, &stop, &handlerMask);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    ::pthread_sigmask(SIG_SETMASK, &handlerMask, nullptr);
    ::sigaction(SIGTSTP, &ownAction, nullptr);
    // In the background, tcsetattr stops the process again (SIGTTOU) until it
    // is brought to the foreground.
    if (::tcgetattr(savedDescriptor, &savedSettings) == 0) {
        const termios quiet = withoutEcho(savedSettings);
        ::tcsetattr(savedDescriptor, TCSANOW, &quiet);
    }
    if (promptLine) {
        const ssize_t written = ::write(STDOUT_FILENO, promptLine, promptLineSize);
        static_cast<void>(written);
    }
    errno = savedErrno;
}

// Echo off for its lifetime; the destructor restores the settings and the
// earlier signal actions.
class EchoSuppression {
public:
    EchoSuppression(int descriptor, const std::string& shownPrompt) {
        if (::tcgetattr(descriptor, &savedSettings) != 0) return;
        savedDescriptor = descriptor;
        // Shown again after a stop only where it is read: a file holds it once.
        if (!shownPrompt.empty() && ::isatty(STDOUT_FILENO)) {
            promptText_ = shownPrompt + "\n";
            promptLine = promptText_.c_str();
            promptLineSize = promptText_.size();
        }
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < restoringSignals.size(); ++index)
            ::sigaction(restoringSignals[index], &action, &previousActions_[index]);
        // A stop that was ignored when the program started stays ignored.
        ::sigaction(SIGTSTP, nullptr, &previousStopAction_);
        if (previousStopAction_.sa_handler != SIG_IGN) {
            struct sigaction stopAction {};
            stopAction.sa_handler = restoreTerminalAndStop;
            sigemptyset(&stopAction.sa_mask);
            // The read under way goes on after the process is continued.
            stopAction.sa_flags = SA_RESTART;
            ::sigaction(SIGTSTP, &stopAction, nullptr);
        }
        const termios quiet = withoutEcho(savedSettings);
        // TCSANOW, not TCSAFLUSH: input typed ahead belongs to the line.
        active_ = ::tcsetattr(descriptor, TCSANOW, &quiet) == 0;
        if (!active_) restoreSignalActions();
    }
    ~EchoSuppression() {
        if (!active_) return;
        // No handler runs between the two steps (a stop there would take the
        // terminal again after it was given back): a signal that comes meanwhile
        // waits for the earlier actions.
        sigset_t handled;
        sigemptyset(&handled);
        sigaddset(&handled, SIGTSTP);
        for (int signalNumber : restoringSignals) sigaddset(&handled, signalNumber);
        sigset_t previousMask;
        ::pthread_sigmask(SIG_BLOCK, &handled, &previousMask);
        ::tcsetattr(savedDescriptor, TCSANOW, &savedSettings);
        restoreSignalActions();
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
    EchoSuppression(const EchoSuppression&) = delete;
    EchoSuppression& operator=(const EchoSuppression&) = delete;

private:
    void restoreSignalActions() {
        ::sigaction(SIGTSTP, &previousStopAction_, nullptr);
        for (size_t index = 0; index < restoringSignals.size(); ++index)
            ::sigaction(restoringSignals[index], &previousActions_[index], nullptr);
        promptLine = nullptr;
        promptLineSize = 0;
    }

    std::array<struct sigaction, restoringSignals.size()> previousActions_{};
    struct sigaction previousStopAction_ {};
    std::string promptText_;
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
    EchoSuppression suppression(descriptor, prompt);
    showPrompt(prompt);
    return readLine(input, maximumBytes);
}

}  // namespace lorvane

#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lorvane::testing {

// A pseudo-terminal standing in for the user's: its terminal end is a
// descriptor the code under test writes to, and everything that reaches the
// screen end is read by a thread of its own, so a writer never blocks on a
// full buffer. The terminal keeps its usual settings (a line feed goes out as
// a carriage return and a line feed).
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The terminal end, as a program's standard error would be.
    int terminal() const { return terminal_; }

    // Writes `marker` through the terminal end and waits until it has come
    // out of the screen end: what came before it, without the marker. No time
    // limit of its own: a marker that never comes is a hang.
    std::string readUpToMarker(std::string_view marker = "<end of output>");

private:
    void read();

    int screen_ = -1;
    int terminal_ = -1;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string received_;
    std::thread reader_;
};

// What a terminal shows for `bytes`: a carriage return takes the cursor to
// the start of its row, a line feed to the start of the next one, and any
// other character covers the one under the cursor. One string per row.
std::vector<std::string> screenRows(std::string_view bytes);

// Puts `descriptor` in place of the process's standard error while it lives.
class StandardErrorRedirection {
public:
    explicit StandardErrorRedirection(int descriptor);
    ~StandardErrorRedirection();
    StandardErrorRedirection(const StandardErrorRedirection&) = delete;
    StandardErrorRedirection& operator=(const StandardErrorRedirection&) = delete;

private:
    int saved_ = -1;
};

}  // namespace lorvane::testing

#include "Platform/Log/StandardError.h"
#include "Support/PseudoTerminal.h"
#include "Support/TestEnvironment.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

using lorvane::testing::PseudoTerminal;
using lorvane::testing::screenRows;

struct ClosedStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, ClosedStream>;

// Standard error on a terminal and in a file: what each received.
class Destination {
public:
    virtual ~Destination() = default;
    virtual std::FILE* stream() = 0;
    virtual std::string received() = 0;
};

class TerminalDestination : public Destination {
public:
    std::FILE* stream() override { return stream_.get(); }
    std::string received() override { return terminal_.readUpToMarker(); }

private:
    PseudoTerminal terminal_;
    Stream stream_{::fdopen(::dup(terminal_.terminal()), "w")};
};

class FileDestination : public Destination {
public:
    std::FILE* stream() override { return stream_.get(); }
    std::string received() override { return lorvane::testing::readFile(folder_ / "errors"); }

private:
    lorvane::testing::TemporaryFolder folder_;
    Stream stream_{std::fopen((folder_ / "errors").c_str(), "w")};
};

const std::string half = "Извлекаю звук   50%";  // 19 characters
const std::string whole = "Извлекаю звук  100%";
const std::string cover = "\r" + std::string(19, ' ') + "\r";

// A log line written while a progress line stands: on a terminal the
// progress line is covered, the log line takes its row and the progress line
// comes back below it (the terminal turns each line feed into a carriage
// return and a line feed); in a file the progress line is ended first and the
// next one starts a line of its own.
TEST(StandardError, LinesNeverJoinTheStandingLine) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Destination>()> make;
        std::string expected;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"terminal",
         [] { return std::make_unique<TerminalDestination>(); },
         "\r" + half + cover + "[16:55:22] Импорт: a.m4a\r\n" + half + "\r" + whole + cover +
             "[Profiling] Segmentation timings: windows=3\r\n" + whole + cover + "Ошибка: нет звука\r\n",
         {"[16:55:22] Импорт: a.m4a", "[Profiling] Segmentation timings: windows=3", "Ошибка: нет звука  ", ""}},
        {"file",
         [] { return std::make_unique<FileDestination>(); },
         "\r" + half + "\n[16:55:22] Импорт: a.m4a\n\r" + whole +
             "\n[Profiling] Segmentation timings: windows=3\nОшибка: нет звука\n",
         {half, "[16:55:22] Импорт: a.m4a", whole, "[Profiling] Segmentation timings: windows=3", "Ошибка: нет звука",
          ""}},
    };
    for (const auto& test : cases) {
        const auto destination = test.make();
        StandardError errors(destination->stream());
        EXPECT_FALSE(errors.showStanding(half));
        EXPECT_FALSE(errors.writeLines("[16:55:22] Импорт: a.m4a\n"));
        EXPECT_FALSE(errors.showStanding(whole));
        EXPECT_FALSE(errors.writeLines("[Profiling] Segmentation timings: windows=3"));
        EXPECT_FALSE(errors.clearStanding());
        EXPECT_FALSE(errors.writeLines("Ошибка: нет звука\n"));
        const std::string received = destination->received();
        EXPECT_EQ(received, test.expected) << test.name;
        EXPECT_EQ(screenRows(received), test.rows) << test.name;
    }
}

// Threads writing log lines while another one moves the progress line: every
// log line arrives whole, alone on its row of the terminal and on its line of
// the file.
TEST(StandardError, LinesOfManyThreadsStayWholeBesideAMovingStandingLine) {
    constexpr int writers = 4;
    constexpr int linesEach = 150;
    const std::vector<std::function<std::unique_ptr<Destination>()>> destinations = {
        [] { return std::make_unique<TerminalDestination>(); }, [] { return std::make_unique<FileDestination>(); }};
    for (const auto& make : destinations) {
        const auto destination = make();
        StandardError errors(destination->stream());
        {
            std::vector<std::jthread> threads;
            threads.emplace_back([&] {
                for (int step = 0; step < 600; ++step)
                    errors.showStanding("Распознаю речь  " + std::to_string(step % 100) + "%");
                errors.clearStanding();
            });
            for (int writer = 0; writer < writers; ++writer)
                threads.emplace_back([&, writer] {
                    for (int line = 0; line < linesEach; ++line)
                        errors.writeLines("[log] " + std::to_string(writer) + "-" + std::to_string(line) + "\n");
                });
        }
        errors.clearStanding();
        std::vector<std::string> logged;
        for (std::string row : screenRows(destination->received())) {
            if (row.find("[log]") == std::string::npos) continue;
            row.erase(row.find_last_not_of(' ') + 1);  // a row the progress line was covered on
            EXPECT_TRUE(row.starts_with("[log] ")) << row;
            logged.push_back(row);
        }
        std::vector<std::string> expected;
        for (int writer = 0; writer < writers; ++writer)
            for (int line = 0; line < linesEach; ++line)
                expected.push_back("[log] " + std::to_string(writer) + "-" + std::to_string(line));
        std::sort(logged.begin(), logged.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(logged, expected);
    }
}

}  // namespace
}  // namespace platform

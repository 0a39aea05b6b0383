// What a log() call costs its caller: formatting, the standard-error write and
// the hand-off to the logger's queue (the disk write happens elsewhere).
#include "LorvaneCore/Log/Logger.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <benchmark/benchmark.h>

static void BM_LogCall(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("lorvane-log-bench-" + std::to_string(::getpid()));
    lorvane::Logger logger(folder / "Lorvane.log");
    const int savedError = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    for (auto _ : state) logger.log("Очередь: пусто");
    logger.flush();
    ::dup2(savedError, STDERR_FILENO);
    ::close(devNull);
    ::close(savedError);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogCall);

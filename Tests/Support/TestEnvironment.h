#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lorvane::testing {

// Gives the test process a home of its own for the whole run: a fresh
// temporary HOME with its own XDG folders (a 0700 runtime folder among them),
// a session bus address where no bus listens and a fixed time zone, removed
// when the process ends, and without the shell's proxy variables; and each
// test a fresh HOME with its own XDG folders below that one, removed when the
// test ends. Every test main adds it first, right after initialising GoogleTest.
void addTemporaryHomeEnvironment();

// The temporary HOME the running test has (created by the test main).
std::filesystem::path testHome();

// Work that must finish before the test HOME is removed at the end of the
// process (a logger's queued writes, which would otherwise create the folder
// again); run in the order added. Call it from a static initializer.
void beforeRemovingTestHome(std::function<void()> work);
void runBeforeRemovingTestHome();

// A fresh folder below the test HOME, removed with its contents on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, clears) one environment variable for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

std::string readFile(const std::filesystem::path& path);
// The permission bits (07777) of a file or folder, following links; 0 when it is missing.
unsigned fileMode(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);
// Sets a file's (or a link's own) access and change times this long into the past.
void backdate(const std::filesystem::path& path, std::chrono::seconds age);

// The source tree and the build tree this test binary was built from.
std::filesystem::path sourceDirectory();
std::filesystem::path binaryDirectory();

}  // namespace lorvane::testing

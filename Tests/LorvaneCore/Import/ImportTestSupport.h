#pragma once

#include "LorvaneCore/Import/MediaImport.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lorvane::testing {

inline std::filesystem::path importFixture(const std::string& name) {
    return std::filesystem::path(LORVANE_IMPORT_FIXTURES_DIR) / name;
}

// An executable shell script written by the test.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// A script that records its arguments (NUL-separated, one run per line) into
// `log` and then runs `program` with them.
inline std::filesystem::path writeRecordingWrapper(const std::filesystem::path& path,
                                                   const std::filesystem::path& program,
                                                   const std::filesystem::path& log) {
    return writeScript(path, "{ printf '%s\\0' \"$@\"; printf '\\n'; } >> '" + log.string() + "'\nexec '" +
                                 program.string() + "' \"$@\"");
}

// The runs a recording wrapper logged, each as its argument list.
inline std::vector<std::vector<std::string>> recordedRuns(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> runs;
    if (!std::filesystem::exists(log)) return runs;
    std::string text = readFile(log);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\0\n", start, 2);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> arguments;
        size_t piece = start;
        while (piece <= end && piece < text.size()) {
            size_t nul = text.find('\0', piece);
            if (nul == std::string::npos || nul > end) break;
            arguments.push_back(text.substr(piece, nul - piece));
            piece = nul + 1;
        }
        runs.push_back(arguments);
        start = end + 2;
    }
    return runs;
}

// The entries of the import folder (none when it is missing).
inline std::vector<std::filesystem::path> importFolderEntries() {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(MediaImport::temporaryDirectory(), error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

// Empties the import folder, which every test of the process shares, of what
// earlier tests left there; the import fixtures start with it.
inline void clearImportFolder() {
    std::error_code error;
    for (const auto& entry : importFolderEntries()) std::filesystem::remove_all(entry, error);
}

}  // namespace lorvane::testing

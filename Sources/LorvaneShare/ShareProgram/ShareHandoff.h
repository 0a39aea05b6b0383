#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::share {

// Hands `files` to the running instance in one request. When nothing listens
// on the socket, starts `program` detached (a new session, standard streams on
// /dev/null, no arguments) and retries every 100 ms for up to `startWait`.
// True only when the instance answered that it took the files. A socket folder
// that exists but cannot be trusted fails at once, starting nothing.
bool handOverFiles(const std::vector<std::string>& files, const std::filesystem::path& program,
                   std::chrono::milliseconds startWait = std::chrono::seconds(15));

}  // namespace lorvane::share

#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace lorvane {

// The transcript library and the atomic file write of the engine's own files.
class TranscriptStore {
public:
    // Writes `bytes` to `target` through a hidden sibling ("." + name + "." +
    // 8 upper-case hex + ".tmp") created with `mode` (O_CREAT|O_EXCL, so never
    // wider than asked), fsync'ed and renamed over the target in one step.
    // After a failed write, flush, close or rename the sibling is removed; when
    // it cannot be opened nothing is cleaned up. Throws platform::PosixError.
    // Static and lock-free: safe from any thread.
    static void writeAtomically(std::string_view bytes, const std::filesystem::path& target, mode_t mode = 0600);
};

}  // namespace lorvane

#pragma once

#include "LorvaneCore/PostProcessing/PersistedPostProcessing.h"
#include "Platform/Files/PrivateFiles.h"

#include <filesystem>
#include <optional>

namespace lorvane {

// Reads, writes and deletes "post-processing.json" in the support folder. No
// call throws: failures are logged ("Постобработка: состояние не сохранено —
// …" / "… не прочитано — …") and the caller goes on with what it holds.
class PostProcessingPersistence {
public:
    static constexpr const char* fileName = "post-processing.json";

    // Over `supportFolder` (made 0700 with its parents when needed).
    explicit PostProcessingPersistence(std::filesystem::path supportFolder);
    // The program's one, over the application's support folder.
    static PostProcessingPersistence& shared();

    // None without a log line when there is no file or its version is above 1;
    // none with the read-failure line when it cannot be read or decoded.
    std::optional<PersistedPostProcessing> load() const;
    // Writes atomically (0600), or deletes the file when both lists are empty.
    // The first write removes the hidden siblings that killed writes left.
    void save(const PersistedPostProcessing& state) const;
    // Deletes the file; every failure is ignored.
    void clear() const;

private:
    std::filesystem::path fileURL() const;
    const std::filesystem::path supportFolder_;
    mutable platform::StaleTemporarySiblingSweep staleSiblings_;
};

}  // namespace lorvane

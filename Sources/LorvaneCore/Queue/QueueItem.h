/*
 * One recording's entry in the processing queue: its file, where it came from, its state, its
 * transcript and library record once made, whether speakers were asked for, and its exported
 * files.
 */
#pragma once

#include "LorvaneCore/Queue/QueueItemOrigin.h"
#include "LorvaneCore/Queue/QueueItemState.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/UUID.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace lorvane {

// One recording in the processing queue.
struct QueueItem {
    // Each default-built item draws a fresh random id.
    platform::UUID id = platform::UUID::random();
    std::filesystem::path fileURL;
    QueueItemOrigin origin;
    QueueItemState state;
    std::optional<Transcript> transcript;
    std::optional<platform::UUID> recordID;
    bool wantsSpeakers = false;
    std::vector<std::filesystem::path> exportedURLs;

    // Empty when the path ends in a separator.
    std::string fileName() const { return fileURL.filename().string(); }
};

}  // namespace lorvane

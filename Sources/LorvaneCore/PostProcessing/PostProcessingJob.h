#pragma once

#include "LorvaneCore/PostProcessing/LLMBackendChoice.h"
#include "LorvaneCore/PostProcessing/PostProcessingKind.h"
#include "Platform/UUID.h"

namespace lorvane {

// One piece of language-model work on a library record. `id` is fresh for
// every job and lives in memory only.
struct PostProcessingJob {
    PostProcessingJob(platform::UUID recordID, PostProcessingKind kind, LLMBackendChoice backend)
        : id(platform::UUID::random()), recordID(recordID), kind(std::move(kind)), backend(backend) {}

    platform::UUID id;
    platform::UUID recordID;
    PostProcessingKind kind;
    LLMBackendChoice backend;

    // Same record and equal kind; the backend does not count.
    bool sameWorkAs(const PostProcessingJob& other) const { return recordID == other.recordID && kind == other.kind; }
};

}  // namespace lorvane

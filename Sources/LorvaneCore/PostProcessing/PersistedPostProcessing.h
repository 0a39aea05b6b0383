#pragma once

#include "Platform/UUID.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The content of "post-processing.json": the queue's jobs (the running one
// first) and the Telegram deliveries waiting for a result. String values are
// kept as written; their readers interpret them.
struct PersistedPostProcessing {
    struct Job {
        platform::UUID recordID;
        std::string kind;                       // "summary", "polish" or "readable" as written
        std::optional<std::string> templateID;  // summary jobs only
        std::string backend;                    // "default" or "local" as written
        friend bool operator==(const Job&, const Job&) = default;
    };
    struct Awaiting {
        platform::UUID recordID;
        int64_t chatID = 0;
        std::string wanted;  // "summary", "readable" or "verbatim" as written
        std::optional<int64_t> status;
        friend bool operator==(const Awaiting&, const Awaiting&) = default;
    };

    int64_t version = 1;
    std::vector<Job> jobs;
    std::vector<Awaiting> awaiting;

    friend bool operator==(const PersistedPostProcessing&, const PersistedPostProcessing&) = default;

    // {"awaiting", "jobs", "version"}; absent optional members are left out.
    nlohmann::json toJSON() const;
    // "version", "jobs" and "awaiting" are required with their types
    // (platform::DecodingError otherwise). An element of either list with a
    // missing or mistyped key, or a record id that is not a UUID, is skipped
    // with "Постобработка: пропускаю элемент <list>[<index>] — <reason>"; a null
    // "templateID" or "status" reads as absent; unknown keys are ignored.
    static PersistedPostProcessing fromJSON(const nlohmann::json& json);
};

}  // namespace lorvane

#pragma once

#include "LorvaneCore/Summary/SummaryTemplate.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The summary templates in use: one JSON file per template in the Templates
// folder of the application's data folder. Nothing is cached; every call reads
// the folder afresh.
class SummaryTemplateStore {
public:
    // <application support>/Templates, created 0700 with its parents when
    // missing. Throws std::filesystem::filesystem_error.
    static std::filesystem::path directory();

    // Every template that the folder's ".json" files decode to (other entries
    // ignored; an unreadable file skipped with a log line), the built-in
    // identifiers first in their fixed order, the rest by title. Never throws:
    // a folder that cannot be made or listed gives an empty list.
    static std::vector<SummaryTemplate> all();

    // The first template of all() whose id equals `id` exactly (letter case
    // included), or none. Never throws.
    static std::optional<SummaryTemplate> templateWithID(const std::string& id);
};

}  // namespace lorvane

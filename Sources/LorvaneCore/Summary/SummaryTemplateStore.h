#pragma once

#include "LorvaneCore/Summary/SummaryTemplate.h"
#include "Platform/Files/PrivateFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The summary templates in use: one JSON file per template in its folder (for
// the program, the Templates folder of the application's data folder). Every
// listing puts the six built-ins there first (writing a missing or undecodable
// one, upgrading one whose prompt version is older and keeping the old file
// beside it as "<id>-v<old>.json.txt"), then reads the folder afresh; nothing
// is cached. The first listing removes the hidden siblings of templates that
// killed writes left behind.
class SummaryTemplateStore {
public:
    explicit SummaryTemplateStore(std::filesystem::path folder);

    // The process's one store over <application support>/Templates.
    static SummaryTemplateStore& shared();

    // The folder, created 0700 with its parents when missing. Throws
    // std::filesystem::filesystem_error.
    std::filesystem::path directory() const;

    // Every template that the folder's ".json" files decode to (other entries
    // ignored; an unreadable file skipped with a log line), the built-in
    // identifiers first in their fixed order, the rest by title; identical
    // identifiers are all kept. Never throws: a folder that cannot be made or
    // listed, or that holds no readable template, gives the built-ins.
    std::vector<SummaryTemplate> all() const;

    // The first template of all() whose id equals `id` exactly (letter case
    // included), or none. Never throws.
    std::optional<SummaryTemplate> templateWithID(const std::string& id) const;

private:
    const std::filesystem::path folder_;
    mutable platform::StaleTemporarySiblingSweep staleSiblings_;
};

}  // namespace lorvane

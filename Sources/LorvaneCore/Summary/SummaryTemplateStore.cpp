#include "LorvaneCore/Summary/SummaryTemplateStore.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonFolder.h"
#include "Platform/JSON/JsonReader.h"

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// The built-in identifiers in the order they are listed.
constexpr std::array<const char*, 6> BUILT_IN_ORDER = {"meeting", "digest", "lecture", "interview", "hiring", "plain"};

size_t builtInPosition(const std::string& id) {
    for (size_t i = 0; i < BUILT_IN_ORDER.size(); ++i)
        if (id == BUILT_IN_ORDER[i]) return i;
    return BUILT_IN_ORDER.size();
}

}  // namespace

SummaryTemplateStore::SummaryTemplateStore(fs::path folder) : folder_(std::move(folder)) {}

SummaryTemplateStore& SummaryTemplateStore::shared() {
    // Lives as long as the process.
    static SummaryTemplateStore* store =
        new SummaryTemplateStore(platform::folders::dataHome() / APP_SUPPORT_DIR_NAME / "Templates");
    return *store;
}

fs::path SummaryTemplateStore::directory() const {
    platform::createPrivateDirectories(folder_, 0700);
    return folder_;
}

std::vector<SummaryTemplate> SummaryTemplateStore::all() const {
    std::vector<SummaryTemplate> templates;
    try {
        platform::readJsonFiles(
            directory(),
            [&](const std::string& contents) {
                templates.push_back(SummaryTemplate::fromJSON(platform::parseJson(contents)));
            },
            [](const std::string& fileName, const std::string& reason) {
                log("Шаблоны: пропускаю " + fileName + " — " + reason);
            });
    } catch (const std::exception&) {
        return {};
    }
    // Built-in identifiers first in their order, the rest by title compared by
    // Unicode scalar values after canonical composition (UTF-8 byte order is
    // scalar order); equal ones keep the listing order.
    struct Keyed {
        size_t position;
        std::string title;
        SummaryTemplate value;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(templates.size());
    for (SummaryTemplate& value : templates) {
        const size_t position = builtInPosition(value.id());
        std::string title = position < BUILT_IN_ORDER.size() ? std::string() : normalizedNFC(value.title());
        keyed.push_back({position, std::move(title), std::move(value)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.title < b.title;
    });
    std::vector<SummaryTemplate> result;
    result.reserve(keyed.size());
    for (Keyed& entry : keyed) result.push_back(std::move(entry.value));
    return result;
}

std::optional<SummaryTemplate> SummaryTemplateStore::templateWithID(const std::string& id) const {
    for (SummaryTemplate& candidate : all())
        if (candidate.id() == id) return std::move(candidate);
    return std::nullopt;
}

}  // namespace lorvane

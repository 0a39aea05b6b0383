/*
 * Converts the post-processing state to and from JSON. toJSON writes the jobs and awaiting
 * deliveries in list order with their strings unchanged. fromJSON fails as a whole only on the
 * top-level keys. Elements are decoded one by one through storedjson::decodeEach, which keeps the
 * good ones and logs the bad ones under COMPONENT.
 */
#include "LorvaneCore/PostProcessing/PersistedPostProcessing.h"

#include "LorvaneCore/Settings/StoredJSON.h"
#include "Platform/JSON/JsonReader.h"

#include <nlohmann/json.hpp>

namespace lorvane {

namespace {

// The prefix of the skip lines written for undecodable list elements.
const char* const COMPONENT = "Постобработка";

}  // namespace

nlohmann::json PersistedPostProcessing::toJSON() const {
    nlohmann::json jobList = nlohmann::json::array();
    for (const Job& job : jobs) {
        // Kind and backend are written exactly as stored, with no check that they are known
        // values.
        nlohmann::json entry = {{"recordID", job.recordID.string()}, {"kind", job.kind}, {"backend", job.backend}};
        // An absent template id is left out rather than written as null.
        if (job.templateID) entry["templateID"] = *job.templateID;
        jobList.push_back(std::move(entry));
    }
    nlohmann::json awaitingList = nlohmann::json::array();
    for (const Awaiting& row : awaiting) {
        nlohmann::json entry = {{"recordID", row.recordID.string()}, {"chatID", row.chatID}, {"wanted", row.wanted}};
        if (row.status) entry["status"] = *row.status;
        awaitingList.push_back(std::move(entry));
    }
    return {{"version", version}, {"jobs", std::move(jobList)}, {"awaiting", std::move(awaitingList)}};
}

PersistedPostProcessing PersistedPostProcessing::fromJSON(const nlohmann::json& json) {
    const platform::JsonReader reader(json);  // throws for anything but an object
    // Both lists are required arrays. A missing or non-array key fails the whole decode through
    // the reader instead of skipping.
    const auto array = [&](const char* key) -> const nlohmann::json& {
        const auto found = json.find(key);
        if (found == json.end()) reader.fail(key, "missing required key");
        if (!found->is_array()) reader.fail(key, "expected an array");
        return *found;
    };
    PersistedPostProcessing state;
    // The version is taken as written; no range check happens here.
    state.version = reader.integer("version");
    state.jobs = storedjson::decodeEach<Job>(
        array("jobs"), "jobs",
        [](const nlohmann::json& element) {
            const platform::JsonReader job(element);
            // The fields follow Job's member order. A reader throw for this element makes
            // decodeEach skip it instead of failing the state.
            return Job{job.uuid("recordID"), job.string("kind"), job.optionalString("templateID"),
                       job.string("backend")};
        },
        COMPONENT);
    state.awaiting = storedjson::decodeEach<Awaiting>(
        array("awaiting"), "awaiting",
        [](const nlohmann::json& element) {
            const platform::JsonReader row(element);
            // A missing "status" reads as absent; "chatID" must be an integer or the element is
            // skipped.
            return Awaiting{row.uuid("recordID"), row.integer("chatID"), row.string("wanted"),
                            row.optionalInteger("status")};
        },
        COMPONENT);
    return state;
}

}  // namespace lorvane

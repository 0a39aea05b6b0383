/*
 * Turns the user's profile into prompt text and into JSON and back. promptFragment writes a header
 * plus one line for each non-empty field and one line listing the enabled glossary terms. toJSON
 * and fromJSON use the same four keys.
 */
#include "LorvaneCore/Summary/UserProfile.h"

#include "LorvaneCore/Text/TextJoining.h"
#include "Platform/JSON/JsonReader.h"

namespace lorvane {

// The glossary plays no part here, so an empty profile can still produce a non-empty prompt
// fragment when glossary terms are enabled.
bool UserProfile::isEmpty() const {
    return occupation.empty() && organization.empty() && people.empty() && notes.empty();
}

std::string UserProfile::promptFragment(const std::vector<GlossaryTerm>& glossary) const {
    std::vector<std::string> lines;
    if (!occupation.empty()) lines.push_back("Род занятий: " + occupation + ".");
    if (!organization.empty()) lines.push_back("Организация: " + organization + ".");
    if (!people.empty()) lines.push_back("Постоянные участники: " + joinedText(people, "; ") + ".");
    std::vector<std::string> terms;
    // Disabled terms are skipped; if every term is disabled, the terms line is left out.
    for (const GlossaryTerm& term : glossary)
        if (term.enabled) terms.push_back(term.text);
    if (!terms.empty())
        lines.push_back("Профессиональные термины, которые могут встретиться: " + joinedText(terms, ", ") + ".");
    if (!notes.empty()) lines.push_back(notes);
    // With nothing to say the result is "", so callers can append it without checking. With only
    // organization set, the result is the header plus one line.
    if (lines.empty()) return "";
    return "\n\nЧто полезно знать о записи:\n" + joinedText(lines, "\n");
}

nlohmann::json UserProfile::toJSON() const {
    return {{"occupation", occupation}, {"organization", organization}, {"people", people}, {"notes", notes}};
}

// Each field is read through the strict reader with the given path, so a missing or mistyped key
// throws instead of defaulting.
UserProfile UserProfile::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return UserProfile{reader.string("occupation"), reader.string("organization"), reader.strings("people"),
                       reader.string("notes")};
}

}  // namespace lorvane

#include "Vokaline/TTS/Shared/LexiconTables.h"

#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"

#include <algorithm>
#include <set>
#include <simdjson.h>
#include <utility>
#include <vector>

namespace vokaline {

namespace {

using Table = LexiconAssetCache::Table;

// One table of the document, filtered as it is read: an object from a word to
// an array of strings, anything else a DecodingError naming the key path. The
// document's object holds its keys sorted, so of words with the same form C
// the last in that order is the one kept.
Table documentTable(const nlohmann::json& document, const char* key, LexiconTokenFilter& filter) {
    const platform::JsonReader reader(document);
    const platform::JsonReader table = reader.object(key);
    Table result;
    result.reserve(table.json().size());
    for (const auto& [word, tokens] : table.json().items()) {
        if (!tokens.is_array())
            throw platform::DecodingError(table.path() + "." + word, "expected an array of strings");
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (size_t index = 0; index < tokens.size(); ++index) {
            const nlohmann::json& token = tokens[index];
            if (!token.is_string())
                throw platform::DecodingError(table.path() + "." + word + "[" + std::to_string(index) + "]",
                                              "expected a string");
            const std::string& text = token.get_ref<const std::string&>();
            if (filter.allows(text)) kept.push_back(text);
        }
        result.insert_or_assign(platform::normalizedNFC(word), std::move(kept));
    }
    return result;
}

// The member's last occurrence in the object, as a document keeps it.
std::optional<simdjson::dom::element> lastMember(simdjson::dom::object object, std::string_view key) {
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair member : object)
        if (member.key == key) found = member.value;
    return found;
}

// The kept tokens of a word's value; none unless it is an array of strings.
std::optional<std::vector<std::string>> tapeTokens(simdjson::dom::element value, LexiconTokenFilter& filter) {
    simdjson::dom::array tokens;
    if (value.get_array().get(tokens) != simdjson::SUCCESS) return std::nullopt;
    std::vector<std::string> kept;
    kept.reserve(tokens.size());
    for (const simdjson::dom::element token : tokens) {
        std::string_view text;
        if (token.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
        if (filter.allows(text)) kept.emplace_back(text);
    }
    return kept;
}

// One table from the tape, with the document reader's outcome: words already
// in form C go in as they come (a repeated word's last value counts), the
// others are taken afterwards in byte order, each replacing an entry of the
// same form C unless that entry's own word sorts after it.
std::optional<Table> tapeTable(simdjson::dom::element element, LexiconTokenFilter& filter) {
    simdjson::dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    Table result;
    result.reserve(object.size());
    std::vector<std::pair<std::string_view, std::vector<std::string>>> decomposed;
    for (const simdjson::dom::key_value_pair member : object) {
        auto kept = tapeTokens(member.value, filter);
        if (!kept) return std::nullopt;
        if (platform::isNormalizedNFC(member.key))
            result.insert_or_assign(std::string(member.key), std::move(*kept));
        else
            decomposed.emplace_back(member.key, std::move(*kept));
    }
    std::stable_sort(decomposed.begin(), decomposed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<std::string, std::less<>> takenByDecomposed;
    for (auto& [word, kept] : decomposed) {
        std::string key = platform::normalizedNFC(word);
        if (!takenByDecomposed.contains(key) && result.contains(key) && word < std::string_view(key)) continue;
        takenByDecomposed.insert(key);
        result.insert_or_assign(std::move(key), std::move(kept));
    }
    return result;
}

}  // namespace

LexiconTables readLexiconTablesFromDocument(const std::string& text, LexiconTokenFilter& filter) {
    const nlohmann::json document = platform::parseJson(text);
    LexiconTables tables;
    tables.lower = documentTable(document, "lower", filter);
    tables.caseSensitive = documentTable(document, "caseSensitive", filter);
    return tables;
}

std::optional<LexiconTables> readLexiconTablesDirectly(const std::string& text, LexiconTokenFilter& filter) {
    // A parser of its own: its buffers (a few times the text) go with it.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object top;
    if (root.get_object().get(top) != simdjson::SUCCESS) return std::nullopt;
    const auto lower = lastMember(top, "lower");
    const auto caseSensitive = lastMember(top, "caseSensitive");
    if (!lower || !caseSensitive) return std::nullopt;
    auto lowerTable = tapeTable(*lower, filter);
    if (!lowerTable) return std::nullopt;
    auto caseSensitiveTable = tapeTable(*caseSensitive, filter);
    if (!caseSensitiveTable) return std::nullopt;
    return LexiconTables{std::move(*lowerTable), std::move(*caseSensitiveTable)};
}

}  // namespace vokaline

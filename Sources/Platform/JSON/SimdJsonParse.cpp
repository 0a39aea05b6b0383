/*
 * Parses text with simdjson's DOM parser and copies the tree into nlohmann::json through a
 * recursive convert, so callers handle one document type whichever parser ran. It returns none
 * when simdjson fails or when the text is larger than largestVectorisedText. parseJson then falls
 * back to its own checks and nlohmann's parser.
 */
#include "Platform/JSON/SimdJsonParse.h"

#include "Platform/JSON/JsonReader.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace platform {

namespace {

nlohmann::json convert(simdjson::dom::element element) {
    switch (element.type()) {
        case simdjson::dom::element_type::OBJECT: {
            nlohmann::json object = nlohmann::json::object();
            auto& members = object.get_ref<nlohmann::json::object_t&>();
            for (const simdjson::dom::key_value_pair member : simdjson::dom::object(element))
                members.insert_or_assign(std::string(member.key), convert(member.value));
            return object;
        }
        case simdjson::dom::element_type::ARRAY: {
            const simdjson::dom::array source(element);
            nlohmann::json array = nlohmann::json::array();
            auto& items = array.get_ref<nlohmann::json::array_t&>();
            items.reserve(source.size());
            for (const simdjson::dom::element item : source) items.push_back(convert(item));
            return array;
        }
        case simdjson::dom::element_type::STRING: return std::string(std::string_view(element));
        case simdjson::dom::element_type::INT64: {
            const int64_t value = int64_t(element);
            // A non-negative integer is stored as unsigned, as nlohmann's own parser stores it, so
            // is_number_unsigned and integralNumber see the same types from either parser.
            if (value >= 0) return static_cast<uint64_t>(value);
            return value;
        }
        case simdjson::dom::element_type::UINT64: return uint64_t(element);
        case simdjson::dom::element_type::DOUBLE: return double(element);
        case simdjson::dom::element_type::BOOL: return bool(element);
        case simdjson::dom::element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

}  // namespace

// Both parsers refuse the same depth, and nestingDepth in parseJson checks against this same
// limit.
static_assert(simdjson::DEFAULT_MAX_DEPTH == static_cast<size_t>(maximumJsonNesting),
              "both parsers refuse the same nesting");

std::optional<nlohmann::json> parseJsonVectorised(const std::string& text) {
    // Large texts are left to the ordinary parser, which builds the document
    // straight from the text, without these buffers (a few times the text).
    if (text.size() > largestVectorisedText) return std::nullopt;
    // One parser per thread: it keeps its buffers between documents.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    // Any failure, whether syntax, depth or capacity, gives none here, and the error is reported
    // by the fallback path.
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
    return convert(root);
}

}  // namespace platform

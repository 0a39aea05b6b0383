/*
 * Decodes a voice-style JSON file into two nested float tensors, checks each declared shape
 * against the fixed style shapes, and flattens the values. Decoding reads style_ttl, then
 * style_dp, and within each component reads data, then dims, then type. Any decoding failure
 * carries the JSON path of the element that failed. load wraps read and decoding errors with the
 * file path and checks shapes only after a full decode.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonElement.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

namespace vokaline {

namespace {

using Nested = std::vector<std::vector<std::vector<float>>>;

const nlohmann::json& arrayAt(const nlohmann::json& value, const std::string& path) {
    // Only the JSON type is checked; nestedFloats passes every level of data through here before
    // indexing it.
    if (!value.is_array()) throw platform::DecodingError(path, "expected an array");
    return value;
}

// Path "x" and index 2 give "x[2]", so a bad number deep in data is reported with all three
// indices appended.
std::string elementPath(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

Nested nestedFloats(const nlohmann::json& value, const std::string& path) {
    const nlohmann::json& outer = arrayAt(value, path);
    // Each level is sized from the JSON, so ragged middle or inner arrays decode without
    // complaint.
    Nested result(outer.size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const std::string outerPath = elementPath(path, i);
        const nlohmann::json& middle = arrayAt(outer[i], outerPath);
        result[i].resize(middle.size());
        for (std::size_t j = 0; j < middle.size(); ++j) {
            const std::string middlePath = elementPath(outerPath, j);
            const nlohmann::json& inner = arrayAt(middle[j], middlePath);
            std::vector<float>& row = result[i][j];
            row.reserve(inner.size());
            for (std::size_t k = 0; k < inner.size(); ++k)
                row.push_back(platform::floatElement(inner[k], elementPath(middlePath, k)));
        }
    }
    return result;
}

// The values in order, outer → middle → inner; unequal inner lengths simply concatenate.
std::vector<float> flattenedStyle(const Nested& data) {
    std::size_t count = 0;
    for (const auto& middle : data)
        for (const auto& inner : middle) count += inner.size();
    std::vector<float> values;
    values.reserve(count);
    for (const auto& middle : data)
        for (const auto& inner : middle) values.insert(values.end(), inner.begin(), inner.end());
    return values;
}

void requireStyleShape(const char* component, const std::vector<std::int64_t>& expected,
                       const std::vector<std::int64_t>& dims) {
    // The whole vector is compared, so rank counts too: dims [50, 256] fail against [1, 50, 256].
    if (dims != expected) throw Supertonic3Error::voiceStyleShapeMismatch(component, expected, dims);
}

}  // namespace

Supertonic3VoiceStyleData::Component Supertonic3VoiceStyleData::Component::fromJSON(const nlohmann::json& json,
                                                                                    const std::string& path) {
    const platform::JsonReader reader(json, path);
    Component component;
    // "data" is looked up by hand, with separate messages for an absent key and a null value, so
    // that its value can go to nestedFloats.
    const auto data = json.find("data");
    if (data == json.end()) reader.fail("data", "missing required key");
    if (data->is_null()) reader.fail("data", "null for a required key");
    component.data = nestedFloats(*data, reader.pathOf("data"));
    // dims and type are read only after data has decoded, so a file bad in both reports data.
    component.dims = reader.integers("dims");
    component.type = reader.string("type");
    return component;
}

nlohmann::json Supertonic3VoiceStyleData::Component::toJSON() const {
    nlohmann::json nested = nlohmann::json::array();
    for (const auto& middle : data) {
        nlohmann::json rows = nlohmann::json::array();
        // Each inner row goes through platform::json::shortestDoubles, under the same data, dims
        // and type keys that fromJSON reads.
        for (const auto& inner : middle) rows.push_back(platform::json::shortestDoubles(inner));
        nested.push_back(std::move(rows));
    }
    return {{"data", std::move(nested)}, {"dims", dims}, {"type", type}};
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    // A braced list evaluates left to right, so style_ttl is decoded, and its errors raised,
    // before style_dp.
    return {reader.decoded<Component>("style_ttl"), reader.decoded<Component>("style_dp")};
}

nlohmann::json Supertonic3VoiceStyleData::toJSON() const {
    return {{"style_ttl", styleTtl.toJSON()}, {"style_dp", styleDp.toJSON()}};
}

const std::vector<std::int64_t> Supertonic3VoiceStyle::ttlShape = {1, Supertonic3Constants::ttlStyleTokens,
                                                                   Supertonic3Constants::ttlStyleDim};
const std::vector<std::int64_t> Supertonic3VoiceStyle::dpShape = {1, Supertonic3Constants::dpStyleTokens,
                                                                  Supertonic3Constants::dpStyleDim};

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string text;
    try {
        // Any std::exception from the read becomes voiceStyleLoadFailed, carrying the file path
        // and the error's text.
        text = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::fromJSON(platform::parseJson(text));
    } catch (const platform::DecodingError& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    requireStyleShape("style_ttl", ttlShape, data.styleTtl.dims);
    requireStyleShape("style_dp", dpShape, data.styleDp.dims);
    // The name is the stem, so "M1.json" gives "M1". Each dims vector is moved out after the same
    // list has flattened its data.
    return {file.stem().string(), flattenedStyle(data.styleTtl.data), std::move(data.styleTtl.dims),
            flattenedStyle(data.styleDp.data), std::move(data.styleDp.dims)};
}

}  // namespace vokaline

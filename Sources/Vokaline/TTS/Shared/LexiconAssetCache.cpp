#include "Vokaline/TTS/Shared/LexiconAssetCache.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/Shared/TTSError.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <optional>

namespace vokaline {

namespace {

const AppLogger& lexiconAssetCacheLogger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

// Which tokens the synthesizer can voice, compared in form C; remembers each
// token it has judged, since a lexicon repeats a few dozen tokens endlessly.
class TokenFilter {
public:
    explicit TokenFilter(const std::set<std::string>& allowed) {
        for (const std::string& token : allowed) allowed_.insert(platform::normalizedNFC(token));
    }

    bool allows(const std::string& token) {
        const auto known = judged_.find(token);
        if (known != judged_.end()) return known->second;
        const bool allowed = allowed_.contains(platform::normalizedNFC(token));
        judged_.emplace(token, allowed);
        return allowed;
    }

private:
    std::set<std::string, std::less<>> allowed_;
    TextMap<bool> judged_;
};

// One of the file's two tables, filtered as it is read: an object from a word
// to an array of strings, anything else a DecodingError naming the key path.
LexiconAssetCache::Table filteredTable(const nlohmann::json& document, const char* key, TokenFilter& filter) {
    const platform::JsonReader reader(document);
    const platform::JsonReader table = reader.object(key);
    LexiconAssetCache::Table result;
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

}  // namespace

std::string LexiconAssetCache::canonicalKey(std::string_view text) {
    return platform::isASCII(text) ? std::string(text) : platform::normalizedNFC(text);
}

const std::vector<std::string>* LexiconAssetCache::entry(const Table& table, const std::string& key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

LexiconAssetCache::LexiconAssetCache() : tables_{std::make_shared<const Table>(), std::make_shared<const Table>()} {}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string>& allowedTokens) {
    const std::lock_guard lock(mutex_);
    if (isLoaded_ && !tables_.caseSensitiveWordToPhonemes->empty()) return;
    const std::filesystem::path file = kokoroDirectory / fileName;
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    Table lower;
    Table caseSensitive;
    std::optional<std::string> failure;  // a read or decoding error's description
    try {
        const nlohmann::json document =
            platform::parseJson(platform::readFileContents(file, TtsFileLimits::maximumReadSize));
        TokenFilter filter(allowedTokens);
        lower = filteredTable(document, "lower", filter);
        caseSensitive = filteredTable(document, "caseSensitive", filter);
    } catch (const platform::PosixError& error) {
        failure = error.what();
    } catch (const platform::DecodingError& error) {
        failure = error.what();
    }
    if (failure) {
        tables_ = {std::make_shared<const Table>(), std::make_shared<const Table>()};
        isLoaded_ = false;
        throw TTSError::processingFailed("Failed to load lexicon cache: " + *failure);
    }
    if (lower.empty())
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    const size_t count = lower.size();
    tables_ = {std::make_shared<const Table>(std::move(lower)),
               std::make_shared<const Table>(std::move(caseSensitive))};
    isLoaded_ = true;
    lexiconAssetCacheLogger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    const std::lock_guard lock(mutex_);
    return tables_;
}

}  // namespace vokaline

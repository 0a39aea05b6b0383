/*
 * Loads the lexicon file under a mutex, trying the fast tape reader first and falling back to the
 * document reader, which throws on a malformed file. New tables are installed as fresh shared
 * pointers, so tables already handed out by lexicons() stay valid and unchanged while a later load
 * runs.
 */
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/Shared/LexiconTables.h"
#include "Vokaline/TTS/Shared/TTSError.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <optional>

namespace vokaline {

namespace {

const AppLogger& lexiconAssetCacheLogger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

}  // namespace

std::string LexiconAssetCache::canonicalKey(std::string_view text) {
    // ASCII text is already in form C, so only other text pays for normalization.
    return platform::isASCII(text) ? std::string(text) : platform::normalizedNFC(text);
}

const std::vector<std::string>* LexiconAssetCache::entry(const Table& table, const std::string& key) {
    const auto found = table.find(key);
    // The pointer lives as long as the table, so callers keep the Lexicons shared pointer while
    // using it.
    return found == table.end() ? nullptr : &found->second;
}

LexiconAssetCache::LexiconAssetCache() : tables_{std::make_shared<const Table>(), std::make_shared<const Table>()} {}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string>& allowedTokens) {
    const std::lock_guard lock(mutex_);
    // A load that left the case-sensitive table empty does not count, so every later call reads
    // the file again.
    if (isLoaded_ && !tables_.caseSensitiveWordToPhonemes->empty()) return;
    const std::filesystem::path file = kokoroDirectory / fileName;
    std::error_code ignored;
    // A filesystem error while checking also counts as a missing file.
    if (!std::filesystem::exists(file, ignored))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    Table lower;
    Table caseSensitive;
    std::optional<std::string> failure;  // a read or decoding error's description
    try {
        const std::string text = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
        LexiconTokenFilter filter(allowedTokens);
        // The direct reader gives none for anything it does not accept, and the document reader
        // then returns the tables or throws DecodingError, so tables always holds a value below.
        auto tables = readLexiconTablesDirectly(text, filter);
        if (!tables) tables = readLexiconTablesFromDocument(text, filter);
        lower = std::move(tables->lower);
        caseSensitive = std::move(tables->caseSensitive);
    } catch (const platform::PosixError& error) {
        failure = error.what();
    } catch (const platform::DecodingError& error) {
        failure = error.what();
    }
    if (failure) {
        // Both tables are emptied on a read or decoding failure, whereas an empty "lower" table
        // below leaves the previous tables in place.
        tables_ = {std::make_shared<const Table>(), std::make_shared<const Table>()};
        isLoaded_ = false;
        throw TTSError::processingFailed("Failed to load lexicon cache: " + *failure);
    }
    if (lower.empty())
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    // Counted before the table is moved away.
    const size_t count = lower.size();
    tables_ = {std::make_shared<const Table>(std::move(lower)),
               std::make_shared<const Table>(std::move(caseSensitive))};
    isLoaded_ = true;
    lexiconAssetCacheLogger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    const std::lock_guard lock(mutex_);
    // Returns copies of both shared pointers, so the caller keeps the tables after the lock is
    // released.
    return tables_;
}

}  // namespace vokaline

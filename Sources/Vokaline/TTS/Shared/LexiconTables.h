#pragma once

#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/LexiconTokenFilter.h"

#include <optional>
#include <string>

namespace vokaline {

// The two tables of a lexicon file's text: "lower" and "caseSensitive", each an
// object from a word to an array of strings. Keys are put in form C; of
// repeated keys the last counts, and of words with the same form C the one
// that sorts last byte by byte; tokens the filter refuses are left out.
struct LexiconTables {
    LexiconAssetCache::Table lower;
    LexiconAssetCache::Table caseSensitive;
};

// Reads the text as a document and walks it. Throws platform::DecodingError
// naming the first fault in key order (malformed JSON, a table missing or not
// an object, a word whose value is not an array of strings).
LexiconTables readLexiconTablesFromDocument(const std::string& text, LexiconTokenFilter& filter);

// The same tables read straight from the vectorised parser's tape, without a
// document of their own: a fraction of the time and memory. None for any text
// it does not take as a well-formed lexicon; the document reader then gives
// the tables or the error.
std::optional<LexiconTables> readLexiconTablesDirectly(const std::string& text, LexiconTokenFilter& filter);

}  // namespace vokaline

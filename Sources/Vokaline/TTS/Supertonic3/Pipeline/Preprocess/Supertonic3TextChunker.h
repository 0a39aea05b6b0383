#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts the text of one request into chunks the models can take: each
// paragraph whole when it fits, else its sentences packed together, else the
// comma-separated parts of an over-long sentence, else its words; never
// inside a word (a word longer than the limit is a chunk of its own).
// Lengths are user-perceived characters (grapheme clusters). Every chunk is
// trimmed and not empty. Stateless; never fails.
namespace vokaline::Supertonic3TextChunker {

std::vector<std::string> chunk(std::string_view text, int maxLen);

}  // namespace vokaline::Supertonic3TextChunker

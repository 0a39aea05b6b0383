#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vokaline::SayAsInterpreter {

// The English words a speaker says for `content` read as `interpretAs`
// ("characters" or "spell-out", "cardinal" or "number", "ordinal", "digits",
// "date" with an optional component order in `format`, "time", "telephone",
// "fraction"; letter case and surrounding spaces and tabs ignored). Words are
// separated by single spaces and number words keep their hyphens. Content
// that a step cannot read comes back trimmed of spaces and tabs; an unknown
// interpret-as value gives the content back as it was. Never fails; a
// malformed UTF-8 sequence reads as U+FFFD.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

}  // namespace vokaline::SayAsInterpreter

#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

class Transcript;

// A readable file name (without extension) for a transcript's exported
// documents: its summary title, else its source file's name unless that looks
// machine-made, else "Transcript"/"Расшифровка" and the local date and time.
namespace DocumentNaming {

enum class Source { summaryTitle, sourceFile, date };

std::string_view rawValue(Source source);
std::optional<Source> sourceFromRawValue(std::string_view raw);
// "заголовок конспекта", "имя исходника", "дата".
std::string_view explanation(Source source);

struct Name {
    std::string name;
    Source source;
};

// Never fails and never gives an empty name.
Name name(const Transcript& transcript, InterfaceLanguage language);

// Every "/", ":" and line feed becomes a blank; white space and line breaks
// are trimmed at both ends; then the first 120 characters are kept.
std::string fileSafe(std::string_view text);

// Contains "-file_", or has no blank and is more than 15 hexadecimal digits
// once the "-" are removed (a UUID, a hash).
bool looksMachineMade(std::string_view name);

}  // namespace DocumentNaming

}  // namespace lorvane

#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QString>
#include <string>

namespace lorvane {

// UTF-8 text as Qt text.
inline QString qtText(const std::string& text) { return QString::fromStdString(text); }

// The English text for english, else the Russian one, as Qt text (UTF-8 in).
inline QString languageText(InterfaceLanguage language, const char* russian, const char* english) {
    return QString::fromUtf8(language == InterfaceLanguage::english ? english : russian);
}

}  // namespace lorvane

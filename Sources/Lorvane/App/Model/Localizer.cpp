/*
 * Holds the interface language, starting from the stored setting. setLanguage writes a new
 * language back, switches the language of platform error texts, then emits its two signals in that
 * order. text() picks one half of a Russian/English pair by the current language.
 */
#include "Lorvane/App/Model/Localizer.h"

#include "LorvaneCore/Settings/Settings.h"
#include "Platform/DescriptionLanguage.h"

namespace lorvane {

Localizer::Localizer(Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings), language_(settings.interfaceLanguage()) {}

Localizer& Localizer::shared() {
    // The object is never deleted, so it outlives static destruction at exit. The function-local
    // static makes the first construction happen once.
    static Localizer* localizer = new Localizer(Settings::shared());
    return *localizer;
}

void Localizer::setLanguage(InterfaceLanguage language) {
    // An unchanged language returns here, so nothing is stored and no signal fires.
    if (language == language_) return;
    language_ = language;
    settings_.setInterfaceLanguage(language);
    // Platform errors shown from now on speak the new language too.
    platform::setDescriptionLanguage(language == InterfaceLanguage::english ? platform::DescriptionLanguage::english
                                                                            : platform::DescriptionLanguage::russian);
    emit languageChanged();
    emit lorvaneLanguageDidChange();
}

QString Localizer::text(std::string_view russian, std::string_view english) const {
    // Every value other than english selects the Russian text.
    const std::string_view chosen = language_ == InterfaceLanguage::english ? english : russian;
    // The size is passed explicitly because a string_view need not be null-terminated.
    return QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
}

}  // namespace lorvane

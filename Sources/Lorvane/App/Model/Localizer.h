#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QObject>
#include <QString>
#include <string_view>

namespace lorvane {

class Settings;

// The interface-language switch of the window: which half of every
// Russian/English pair the screens show. It reads and stores the language in
// the settings. A change of language stores it, makes it the language of the
// platform's error descriptions, then emits languageChanged
// (what views connect to), then lorvaneLanguageDidChange (the application-wide
// notice the main menu and the window title are rebuilt on); a write of the
// language it already has does nothing. Lives on the GUI thread.
class Localizer : public QObject {
    Q_OBJECT

public:
    explicit Localizer(Settings& settings, QObject* parent = nullptr);

    // The program's localizer, made on first use over Settings::shared() and
    // never released.
    static Localizer& shared();

    InterfaceLanguage language() const { return language_; }
    void setLanguage(InterfaceLanguage language);

    // The English text for English, else the Russian one (UTF-8 in, Qt text out).
    QString text(std::string_view russian, std::string_view english) const;

signals:
    void languageChanged();
    void lorvaneLanguageDidChange();

private:
    Settings& settings_;
    InterfaceLanguage language_;
};

}  // namespace lorvane

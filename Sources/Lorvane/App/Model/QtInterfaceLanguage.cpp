#include "Lorvane/App/Model/QtInterfaceLanguage.h"

#include "Lorvane/App/Model/Localizer.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace lorvane {

namespace {

// Qt's catalogues the window's dialogs draw on: the widgets' own (file
// dialogs, message boxes, standard buttons).
constexpr const char* catalogues[] = {"qtbase"};

}  // namespace

QtInterfaceLanguage::QtInterfaceLanguage(Localizer& localizer, QObject* parent)
    : QObject(parent), localizer_(localizer) {
    apply(localizer_.language());
    connect(&localizer_, &Localizer::languageChanged, this, [this] { apply(localizer_.language()); });
}

QtInterfaceLanguage::~QtInterfaceLanguage() {
    for (const auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
}

void QtInterfaceLanguage::apply(InterfaceLanguage language) {
    for (const auto& translator : installed_) QCoreApplication::removeTranslator(translator.get());
    installed_.clear();
    // Qt's own texts are English; Russian comes from its translations.
    if (language == InterfaceLanguage::russian) {
        for (const char* catalogue : catalogues) {
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(QString::fromLatin1(catalogue) + QStringLiteral("_ru"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                continue;
            QCoreApplication::installTranslator(translator.get());
            installed_.push_back(std::move(translator));
        }
    }
}

}  // namespace lorvane

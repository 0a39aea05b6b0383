/*
 * Shows one muted line, in the interface language, where the recognition settings will go. The
 * constructor builds the line empty and connects the localizer's languageChanged to retext. It
 * then calls retext once, so the text is set at once and follows each later change of language.
 */
#include "Lorvane/UI/Settings/SettingsRecognitionPlaceholder.h"

#include "Lorvane/UI/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QVBoxLayout>

namespace lorvane {

SettingsRecognitionPlaceholder::SettingsRecognitionPlaceholder(Localizer& localizer, QWidget* parent)
    : QWidget(parent), localizer_(localizer), text_(new LPText(QString(), LP::font(13), LP::C::inkThird)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(text_);
    column->addStretch();
    connect(&localizer_, &Localizer::languageChanged, this, &SettingsRecognitionPlaceholder::retext);
    retext();
}

void SettingsRecognitionPlaceholder::retext() {
    text_->setText(
        localizer_.text("Настройки распознавания появятся здесь.", "The recognition settings will appear here."));
}

}  // namespace lorvane

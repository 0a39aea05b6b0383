/*
 * Builds the settings tabs' nested layouts. settingsTabColumn installs the tab's root column;
 * addSettingsSection and addLabelled each append a new layout that holds one widget, and return it
 * for the caller to fill. Appending a layout hands its ownership to the layout it is added to.
 */
#include "Lorvane/UI/Settings/SettingsSection.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QVBoxLayout>

namespace lorvane {

QVBoxLayout* settingsTabColumn(QWidget* tab, int spacing) {
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QVBoxLayout* addSettingsSection(QVBoxLayout* column, LPCaption* caption, int spacing) {
    auto* section = new QVBoxLayout;
    section->setSpacing(spacing);
    section->addWidget(caption);
    column->addLayout(section);
    return section;
}

LPText* fieldLabel() { return new LPText(QString(), LP::font(12.5), LP::C::inkThird); }

QVBoxLayout* addLabelled(QVBoxLayout* section, LPText* label) {
    auto* labelled = new QVBoxLayout;
    labelled->setSpacing(6);
    labelled->addWidget(label);
    section->addLayout(labelled);
    return labelled;
}

}  // namespace lorvane

/*
 * Wraps a page's column in a horizontal layout with side insets and leaves width limiting and
 * centring to CentredColumn.
 */
#include "Lorvane/UI/Onboarding/OnboardingPage.h"

#include "Lorvane/UI/Transcript/CentredColumn.h"

#include <QHBoxLayout>

namespace lorvane {

void frameColumn(QWidget* page, QWidget* column, int width, int inset) {
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(inset, 0, inset, 0);
    layout->addWidget(new CentredColumn(column, width, 0, 0));
}

}  // namespace lorvane

#include "Lorvane/UI/Onboarding/OnboardingPage.h"

#include "Lorvane/UI/Transcript/CentredColumn.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace lorvane {

namespace {

constexpr int buttonExtraSpace = 6;

}  // namespace

void frameColumn(QWidget* page, QWidget* column, int width, int inset) {
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(inset, 0, inset, 0);
    layout->addWidget(new CentredColumn(column, width, 0, 0));
}

CentredPageParts buildCentredPage(QWidget* page, QWidget* emblem, int emblemOverhang, qreal titleSize, int spacing,
                                  int width, int inset) {
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    const CentredPageParts parts{
        .title = new LPText(QString(), LP::serifFont(titleSize, LP::Weight::medium), LP::C::ink),
        .description = new LPText(QString(), LP::font(15), LP::C::inkSecond, 9),
        .button = new LPPrimaryButton(QString()),
    };
    parts.title->setHorizontalAlignment(Qt::AlignHCenter);
    parts.description->setHorizontalAlignment(Qt::AlignHCenter);
    stack->addWidget(emblem, 0, Qt::AlignHCenter);
    stack->addSpacing(std::max(0, spacing - emblemOverhang));
    stack->addWidget(parts.title);
    stack->addSpacing(spacing);
    stack->addWidget(parts.description);
    stack->addSpacing(spacing + buttonExtraSpace);
    stack->addWidget(parts.button, 0, Qt::AlignHCenter);
    frameColumn(page, column, width, inset);
    return parts;
}

}  // namespace lorvane

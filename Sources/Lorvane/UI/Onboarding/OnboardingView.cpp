#include "Lorvane/UI/Onboarding/OnboardingView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lorvane {

OnboardingView::OnboardingView(AppModel&, int step, std::function<void(int64_t)> advance)
    : step_(step), advance_(std::move(advance)) {
    setObjectName(QStringLiteral("OnboardingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    auto* number = new QLabel(QString::number(step_ + 1));
    number->setAlignment(Qt::AlignCenter);
    layout->addWidget(number);
    auto* next = new QPushButton(QStringLiteral("→"));
    next_ = next;
    layout->addWidget(next_, 0, Qt::AlignCenter);
    connect(next, &QPushButton::clicked, this, [this] {
        if (advance_) advance_(step_ + 1);
    });
}

}  // namespace lorvane

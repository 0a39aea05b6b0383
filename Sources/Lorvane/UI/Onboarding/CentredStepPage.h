#pragma once

#include "Lorvane/UI/Onboarding/OnboardingStep.h"

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;

// A first-run page that stands in the middle of the window (welcome,
// closing): an emblem, a serif title, a description and a primary button that
// moves the flow to `next`, in the interface language.
class CentredStepPage : public QWidget {
    Q_OBJECT

public:
    struct Text {
        const char* russian;
        const char* english;
    };
    struct Texts {
        Text title;
        Text description;
        Text button;
    };
    struct Look {
        qreal titleSize;
        int spacing;
        int width;
        int inset;
    };

    LPText* title() const { return title_; }
    LPText* description() const { return description_; }
    QAbstractButton* button() const { return button_; }

protected:
    // The emblem's widget reaches `emblemOverhang` below what it shows.
    CentredStepPage(Localizer& localizer, QWidget* emblem, int emblemOverhang, const Look& look, const Texts& texts,
                    OnboardingStep next, std::function<void(int64_t)> advance, QWidget* parent);

private:
    void retext();

    Localizer& localizer_;
    Texts texts_;
    LPText* title_;
    LPText* description_;
    QAbstractButton* button_;
};

}  // namespace lorvane

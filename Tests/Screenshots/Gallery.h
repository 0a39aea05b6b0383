#pragma once

#include <QWidget>

class QAbstractButton;

namespace lorvane {

class Localizer;

// A window that shows every shared look of the interface at once: each button
// style in both sizes at rest, hovered, pressed and done; every display
// control; the symbols; and the demo mask's names, in the language of the
// localizer, rebuilt when the language changes.
class Gallery : public QWidget {
    Q_OBJECT

public:
    explicit Gallery(Localizer& localizer, QWidget* parent = nullptr);

    // The primary button at rest and hovered, whose fills the screenshot checks.
    QAbstractButton* restingPrimary() const { return restingPrimary_; }
    QAbstractButton* hoveredPrimary() const { return hoveredPrimary_; }

private:
    void rebuild();

    Localizer& localizer_;
    QWidget* content_ = nullptr;
    QAbstractButton* restingPrimary_ = nullptr;
    QAbstractButton* hoveredPrimary_ = nullptr;
};

}  // namespace lorvane

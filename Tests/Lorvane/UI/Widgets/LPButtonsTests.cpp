/*
 * Checks how the LP button kinds size and paint themselves. A fixture lays buttons out beside a
 * spare widget in a real window and shows it. Each check then reads single pixels out of a fresh
 * grab of the whole window, so it sees the state left by the last hover, press, release or leave
 * sent through QTest. Sizes are checked against QFontMetrics of the font each kind is expected to
 * use, and colours are checked against the LP::C palette with the helpers from PixelChecks.h.
 */
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "PixelChecks.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::distance;
using testing::near;
using testing::nearerTo;
using testing::over;

// Buttons in a shown window on the white paper, with a plain widget beside
// them to move the pointer away to.
class ButtonLook : public ::testing::Test {
protected:
    // The layout is parented to window_, which therefore owns it and every widget added to it;
    // elsewhere_ is 40 × 40 so leave() always has a target off the buttons.
    ButtonLook() {
        layout_ = new QHBoxLayout(&window_);
        layout_->setContentsMargins(10, 10, 10, 10);
        elsewhere_ = new QWidget;
        elsewhere_->setFixedSize(40, 40);
        layout_->addWidget(elsewhere_);
    }

    // Returns the pointer with its own type so a test can call kind-specific members such as
    // setDone; the window then owns the button.
    template <typename Button>
    Button* add(Button* button) {
        layout_->addWidget(button);
        return button;
    }
    void show() {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    void hover(QWidget* button) { QTest::mouseMove(button, button->rect().center()); }
    void leave() { QTest::mouseMove(elsewhere_, elsewhere_->rect().center()); }

    // The pixel at `point` of the button in a grab of the whole window.
    QColor pixel(QWidget* button, QPoint point) {
        // mapTo turns the button-local point into window coordinates, and grabbing anew on each
        // call means the colour reflects the latest event.
        return window_.grab().toImage().pixelColor(button->mapTo(&window_, point));
    }
    // Both points are halfway down, clear of rounded corners: x = 5 lies inside the fill and x = 0
    // on the outline, which lies inside the button's own rect.
    QColor fillPixel(QWidget* button) { return pixel(button, {5, button->height() / 2}); }
    QColor outlinePixel(QWidget* button) { return pixel(button, {0, button->height() / 2}); }
    // The pixel of the label that differs most from `background`: the text's
    // colour.
    QColor textPixel(QWidget* button, const QColor& background) {
        // The area is inset 2 px on every side so the outline does not compete with the text.
        const QRect area(button->mapTo(&window_, QPoint(2, 2)), button->size() - QSize(4, 4));
        return testing::strongestPixel(window_.grab().toImage(), area, background);
    }
    // Whether some row of the button is covered by text colour across most of its
    // width.
    bool hasUnderline(QWidget* button, const QColor& background) {
        const QImage image = window_.grab().toImage();
        const QPoint origin = button->mapTo(&window_, QPoint(0, 0));
        for (int y = 0; y < button->height(); ++y) {
            int covered = 0;
            for (int x = 0; x < button->width(); ++x)
                if (distance(image.pixelColor(origin + QPoint(x, y)), background) > 40) ++covered;
            // A row counts when more than nine tenths of its pixels are over 40 from the
            // background: on a 100-px button that means at least 91 pixels.
            if (covered > button->width() * 9 / 10) return true;
        }
        return false;
    }

    QWidget window_;
    QHBoxLayout* layout_;
    QWidget* elsewhere_;
};

TEST_F(ButtonLook, SizesFollowTheLabelPaddingAndCompactHeight) {
    const QString shortLabel = "OK";
    const QString longLabel = "Сохранить расшифровку в папку с исходными записями и открыть её";
    // Both a short and a very long label are used, so the width must grow with the label rather
    // than stop at some limit.
    for (const QString& label : {shortLabel, longLabel}) {
        SCOPED_TRACE(label.toStdString());
        const struct {
            LPButton* button;
            QFont font;
            int padding;
            std::optional<int> height;
        } cases[] = {
            {new LPPrimaryButton(label, true), LP::font(13, LP::Weight::medium), 14, 26},
            {new LPPrimaryButton(label, false), LP::font(14, LP::Weight::medium), 24, std::nullopt},
            {new LPSecondaryButton(label, true), LP::font(12.5), 12, 26},
            {new LPSecondaryButton(label, false), LP::font(14), 22, std::nullopt},
            {new LPCopyButton(label, false), LP::font(12.5), 12, 26},
            {new LPCopyButton(label, true), LP::font(12.5, LP::Weight::semibold), 12, 26},
            {new LPQuietButton(label, true, LP::C::inkThird), LP::font(12.5), 0, QFontMetrics(LP::font(12.5)).height()},
        };
        for (const auto& entry : cases) {
            // These buttons have no parent, so each is handed to a unique_ptr and deleted at the
            // end of its pass.
            std::unique_ptr<LPButton> owned(entry.button);
            const QFontMetrics metrics(entry.font);
            // Rows with no fixed height expect the font's line height plus 18.
            EXPECT_EQ(entry.button->sizeHint().height(), entry.height.value_or(metrics.height() + 18));
            EXPECT_EQ(entry.button->sizeHint().width(), metrics.horizontalAdvance(label) + 2 * entry.padding);
        }
    }
}

TEST_F(ButtonLook, PrimaryDeepensWhileHoveredAndDimsWhilePressed) {
    auto* button = add(new LPPrimaryButton("Экспорт", false));
    auto* disabled = add(new LPPrimaryButton("Экспорт", true));
    disabled->setEnabled(false);
    show();
    EXPECT_TRUE(near(fillPixel(button), LP::C::accent));
    EXPECT_TRUE(near(fillPixel(disabled), LP::C::accent));
    EXPECT_TRUE(near(textPixel(button, LP::C::accent), Qt::white));

    hover(button);
    EXPECT_TRUE(near(fillPixel(button), LP::C::accentDeep));
    // Pressing while hovered gives a fill checked against a fixed RGB; releasing with the pointer
    // still over the button must bring back the deep accent.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(near(fillPixel(button), QColor(164, 115, 56)));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(near(fillPixel(button), LP::C::accentDeep));
    leave();
    EXPECT_TRUE(near(fillPixel(button), LP::C::accent));
}

TEST_F(ButtonLook, SecondaryOutlinesInsideAndTakesTheAccentWhileHovered) {
    auto* button = add(new LPSecondaryButton("Отмена", true));
    auto* disabled = add(new LPSecondaryButton("Отмена", false));
    disabled->setEnabled(false);
    show();
    EXPECT_TRUE(near(fillPixel(button), LP::C::paper));
    EXPECT_TRUE(near(outlinePixel(button), LP::C::edgeControl));
    EXPECT_TRUE(near(outlinePixel(disabled), LP::C::edgeControl));
    EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::ink, LP::C::accent));

    hover(button);
    EXPECT_TRUE(near(outlinePixel(button), LP::C::accent));
    EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::accent, LP::C::ink));
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(near(outlinePixel(button), over(LP::C::accent, 0.85, LP::C::paper)));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // Nothing is checked between release and leave; only after leave must the outline return to
    // the control edge.
    leave();
    EXPECT_TRUE(near(outlinePixel(button), LP::C::edgeControl));
}

TEST_F(ButtonLook, CopyDoneIgnoresHoverAndNotDoneFollowsIt) {
    auto* button = add(new LPCopyButton("Копировать", false));
    show();
    EXPECT_TRUE(near(fillPixel(button), LP::C::paper));
    EXPECT_TRUE(near(outlinePixel(button), LP::C::edgeControl));
    EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::ink, LP::C::accent));
    hover(button);
    EXPECT_TRUE(near(outlinePixel(button), LP::C::accent));
    EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::accent, LP::C::ink));

    // Done is set anew on each pass before the pointer moves, so the done look must hold both as
    // the pointer enters and as it leaves.
    for (bool hovered : {true, false}) {
        SCOPED_TRACE(hovered);
        button->setDone(true);
        if (hovered)
            hover(button);
        else
            leave();
        EXPECT_TRUE(near(fillPixel(button), LP::C::accent));
        EXPECT_TRUE(near(outlinePixel(button), LP::C::accent));
        EXPECT_TRUE(near(textPixel(button, LP::C::accent), Qt::white));
    }
    // The last pass ended with the pointer away, so clearing done must restore the plain paper
    // fill.
    button->setDone(false);
    EXPECT_TRUE(near(fillPixel(button), LP::C::paper));
}

TEST_F(ButtonLook, QuietIsTextInItsTintUnderlinedExactlyWhenAsked) {
    auto* underlined = add(new LPQuietButton("Показать в папке", true, LP::C::inkThird));
    auto* plain = add(new LPQuietButton("Показать в папке", false, LP::C::inkThird));
    show();
    for (LPQuietButton* button : {underlined, plain}) {
        const bool expected = button == underlined;
        SCOPED_TRACE(expected);
        EXPECT_TRUE(near(pixel(button, {0, 0}), LP::C::paper));
        EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::inkThird, LP::C::accent));
        // The underline must be present exactly for the button built with true, and hovering must
        // not change that.
        EXPECT_EQ(hasUnderline(button, LP::C::paper), expected);
        hover(button);
        EXPECT_TRUE(nearerTo(textPixel(button, LP::C::paper), LP::C::accent, LP::C::inkThird));
        EXPECT_EQ(hasUnderline(button, LP::C::paper), expected);
        const QColor hoveredText = textPixel(button, LP::C::paper);
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        // No target colour is fixed for the press; the text only has to differ visibly from its
        // hovered colour.
        EXPECT_GT(distance(textPixel(button, LP::C::paper), hoveredText), 10);
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        leave();
    }
}

}  // namespace
}  // namespace lorvane

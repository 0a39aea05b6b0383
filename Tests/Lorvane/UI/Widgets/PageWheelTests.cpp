#include "Lorvane/UI/Widgets/PageWheel.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// One notch of the wheel turned towards the user over the middle of `widget`,
// delivered as the desktop delivers it (through the application).
void turnWheelDown(QWidget& widget) {
    const QPointF local(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent wheel(local, widget.mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

// A page taller than its window with a menu and a spin box near its top.
struct ScrollingPage {
    QScrollArea area;
    QComboBox* menu = new QComboBox;
    QSpinBox* spin = new QSpinBox;

    ScrollingPage() {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        menu->addItems({"Автоматически", "Русский", "English", "Deutsch"});
        spin->setRange(0, 100);
        spin->setValue(50);
        column->addWidget(menu);
        column->addWidget(spin);
        column->addSpacing(2000);
        area.setWidget(content);
        area.resize(300, 200);
        area.show();
        area.activateWindow();
    }
    int scrolled() const { return area.verticalScrollBar()->value(); }
};

TEST(PageWheel, AnUnfocusedMenuOrSpinBoxScrollsThePageAndAFocusedOneTakesTheTurn) {
    // The window's suite makes its application with the window's look, which installs it.
    LP::scrollPagesOverUnfocusedControls(*qApp);
    ScrollingPage page;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.area));
    const struct {
        const char* name;
        QWidget* control;
        std::function<int()> value;
    } cases[] = {
        {"menu", page.menu, [&] { return page.menu->currentIndex(); }},
        {"spin box", page.spin, [&] { return page.spin->value(); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        page.area.verticalScrollBar()->setValue(0);
        page.area.setFocus();
        const int before = entry.value();

        turnWheelDown(*entry.control);
        EXPECT_EQ(entry.value(), before);
        EXPECT_GT(page.scrolled(), 0);
        EXPECT_FALSE(entry.control->hasFocus());

        entry.control->setFocus();
        ASSERT_TRUE(entry.control->hasFocus());
        const int scrolled = page.scrolled();
        turnWheelDown(*entry.control);
        EXPECT_NE(entry.value(), before);
        EXPECT_EQ(page.scrolled(), scrolled);
    }
}

TEST(PageWheel, AMenuOnNoScrollingPageKeepsItsOwnWheel) {
    LP::scrollPagesOverUnfocusedControls(*qApp);
    QWidget window;
    auto* menu = new QComboBox(&window);
    menu->addItems({"one", "two"});
    window.show();
    turnWheelDown(*menu);
    EXPECT_EQ(menu->currentIndex(), 1);
}

}  // namespace
}  // namespace lorvane

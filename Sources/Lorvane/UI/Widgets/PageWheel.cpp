/*
 * An application-wide event filter keeps unfocused combo boxes and spin boxes from taking wheel
 * turns. It re-sends each such turn to the viewport of the nearest scroll area in the same window.
 * On Polish it changes these controls' WheelFocus policy to StrongFocus, so a turn cannot focus
 * them first. The filter is a named child of the application, so a repeat install call finds it
 * and returns.
 */
#include "Lorvane/UI/Widgets/PageWheel.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace lorvane::LP {

namespace {

bool isValueControl(const QObject* object) {
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

// The nearest scrolling page the widget lies on, if any.
QAbstractScrollArea* scrollingPageOf(QWidget* widget) {
    // The walk stops at the window boundary, so a scroll area in a different top-level window is
    // never chosen.
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) return area;
        if (parent->isWindow()) break;
    }
    return nullptr;
}

class PageWheelFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && isValueControl(watched)) {
            auto* control = static_cast<QWidget*>(watched);
            // Qt's default for these lets a wheel turn take focus first.
            if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
            // Returning false lets the Polish event go on to the control.
            return false;
        }
        if (event->type() != QEvent::Wheel || !isValueControl(watched)) return false;
        auto* control = static_cast<QWidget*>(watched);
        // A focused control keeps the wheel and changes its value as usual.
        if (control->hasFocus()) return false;
        QAbstractScrollArea* page = scrollingPageOf(control);
        if (!page) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* viewport = page->viewport();
        // The position is remapped into the viewport's coordinates, because the control-local
        // position would be wrong there; every other wheel field is copied.
        QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
        // Returning true swallows the original turn, so the control never sees it.
        return true;
    }
};

}  // namespace

void scrollPagesOverUnfocusedControls(QApplication& application) {
    const QString name = QStringLiteral("lorvane-page-wheel");
    // A repeat call finds the earlier filter by its object name and adds nothing.
    if (application.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new PageWheelFilter(&application);
    filter->setObjectName(name);
    application.installEventFilter(filter);
}

}  // namespace lorvane::LP

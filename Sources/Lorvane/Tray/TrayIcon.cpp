/*
 * Puts QSystemTrayIcon behind the TrayIcon interface and turns Qt's activation reasons into Click
 * values for onClick. Whether a tray host exists is read once, at construction, and that answer
 * controls whether the icon is ever made visible. makeSystemTrayIcon returns the only
 * implementation here.
 */
#include "Lorvane/Tray/TrayIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSystemTrayIcon>

namespace lorvane {

namespace {

class SystemTrayIcon : public TrayIcon {
public:
    // shown_ is fixed here, so a tray host that appears later never shows the icon.
    SystemTrayIcon() : shown_(QSystemTrayIcon::isSystemTrayAvailable()) {
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click with no handler set is dropped; other reasons, such as a double or middle
            // click, reach no branch.
            if (!onClick) return;
            if (reason == QSystemTrayIcon::Context) {
                onClick(Click::right);
            } else if (reason == QSystemTrayIcon::Trigger) {
                // Reads the modifier state at the moment the signal is handled, not from the click
                // event, so Control must still be held when Qt delivers the activation.
                const bool control = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
                onClick(control ? Click::controlLeft : Click::left);
            }
        });
    }

    bool isShown() const override { return shown_; }
    // The icon shows with its first image.
    void setIcon(const QIcon& icon) override {
        icon_.setIcon(icon);
        // With shown_ false the image is stored but the icon stays hidden; once visible, later
        // images only replace it.
        if (shown_ && !icon_.isVisible()) icon_.show();
    }
    void setToolTip(const QString& text) override { icon_.setToolTip(text); }
    void setContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    QRect geometry() const override { return icon_.geometry(); }

private:
    QSystemTrayIcon icon_;
    bool shown_;
};

}  // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon() { return std::make_unique<SystemTrayIcon>(); }

}  // namespace lorvane

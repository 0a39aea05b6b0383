#pragma once

#include <QRect>
#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QString;

namespace lorvane {

// The program's icon in the desktop's tray. Without a tray host there is no
// icon: nothing set shows and no click comes.
class TrayIcon {
public:
    enum class Click { left, right, controlLeft };

    virtual ~TrayIcon() = default;
    // Whether a tray host shows the icon.
    virtual bool isShown() const = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The menu the host opens on a right click (not owned); it emits
    // aboutToShow before it opens.
    virtual void setContextMenu(QMenu* menu) = 0;
    // The icon's rectangle on the screen; empty when the host does not say.
    virtual QRect geometry() const = 0;
    // Called for each click on the icon.
    std::function<void(Click)> onClick;
};

// The icon of QSystemTrayIcon: a StatusNotifierItem when the session bus has
// a host, else an icon in an XEmbed tray; none without either.
std::unique_ptr<TrayIcon> makeSystemTrayIcon();

}  // namespace lorvane

#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"

#include <QWidget>
#include <functional>

class QAbstractButton;
class QMenu;

namespace lorvane {

class Localizer;
class LPPrimaryButton;
class LPText;

// What the update banner hands on.
struct UpdateBannerActions {
    std::function<void()> onInstall;
    std::function<void()> onLater;
    std::function<void()> onSkip;
};

// The strip under the library's toolbar that offers an update: a badge, the
// version and its notes in at most two lines, and Update with a close button
// that puts the offer off until tomorrow; while the update installs, a
// spinner and a note instead. Its context menu also offers to skip the
// version.
class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    UpdateBanner(PendingUpdate update, bool isInstalling, Localizer& localizer, UpdateBannerActions actions,
                 QWidget* parent = nullptr);

    void setState(PendingUpdate update, bool isInstalling);
    const PendingUpdate& update() const { return update_; }

    // The context menu, owned by the caller.
    QMenu* makeContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void retext();

    PendingUpdate update_;
    bool isInstalling_;
    Localizer& localizer_;
    UpdateBannerActions actions_;
    LPText* text_;
    QWidget* installing_;
    LPText* installingText_;
    QWidget* choices_;
    LPPrimaryButton* install_;
    QAbstractButton* later_;
};

}  // namespace lorvane

/*
 * Builds a banner for a pending update: a round badge, up to two lines of version and summary, and
 * on the right either a spinner with its note or the Update and close buttons, chosen by
 * isInstalling. The buttons and the context menu hand off to the UpdateBannerActions callbacks
 * through call, which skips empty ones. retext rewrites every text from update_ and the
 * localizer's language, both on setState and on each language change. paintEvent draws the banner
 * fill with a one-pixel edge along the bottom.
 */
#include "Lorvane/UI/Library/UpdateBanner.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

namespace lorvane {

namespace {

// The round accent badge with its white arrow.
class UpdateBadge : public QWidget {
public:
    UpdateBadge() { setFixedSize(26, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LP::C::accent);
        painter.drawEllipse(QRectF(rect()));
        // The 12 px arrow sits 7 px in from each side of the 26 px circle: (26 − 12) / 2 = 7,
        // which centres it.
        LP::drawSymbol(painter, LP::Symbol::arrowUp, QRectF(7, 7, 12, 12), Qt::white);
    }
};

// The plain close button: a small cross that darkens under the pointer.
class CloseButton : public QAbstractButton {
public:
    CloseButton() {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The cross is drawn in ink while the button is held down, and in the lighter inkThird
        // otherwise.
        const QColor tint = isDown() ? LP::C::ink : LP::C::inkThird;
        LP::drawSymbol(painter, LP::Symbol::xmark, QRectF((width() - 11) / 2.0, (height() - 11) / 2.0, 11, 11), tint);
    }
};

// Runs the callback only if it is set, so an empty action does nothing.
void call(const std::function<void()>& action) {
    if (action) action();
}

}  // namespace

UpdateBanner::UpdateBanner(PendingUpdate update, bool isInstalling, Localizer& localizer, UpdateBannerActions actions,
                           QWidget* parent)
    : QWidget(parent),
      update_(std::move(update)),
      isInstalling_(isInstalling),
      localizer_(localizer),
      actions_(std::move(actions)) {
    auto* layout = new QHBoxLayout(this);
    // The bottom margin is one pixel larger than the top to make room for the one-pixel edge that
    // paintEvent draws along the bottom.
    layout->setContentsMargins(18, 13, 18, 13 + 1);
    layout->setSpacing(14);
    layout->addWidget(new UpdateBadge, 0, Qt::AlignVCenter);

    text_ = new LPText(QString(), LP::font(13.5), LP::C::ink, 2);
    text_->setMaximumLines(2);
    text_->setObjectName("text");
    layout->addWidget(text_, 1, Qt::AlignVCenter);

    // The installing group and the choices group share the right side; setState shows exactly one
    // of them.
    installing_ = new QWidget;
    auto* installingLayout = new QHBoxLayout(installing_);
    installingLayout->setContentsMargins(0, 0, 0, 0);
    installingLayout->setSpacing(9);
    installingLayout->addWidget(new LPSpinner(LP::C::inkThird));
    installingText_ = new LPText(QString(), LP::font(12.5), LP::C::inkThird);
    installingText_->setWrapping(false);
    installingText_->setObjectName("installingText");
    installingLayout->addWidget(installingText_);
    layout->addWidget(installing_, 0, Qt::AlignVCenter);

    choices_ = new QWidget;
    auto* choicesLayout = new QHBoxLayout(choices_);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(14);
    install_ = new LPPrimaryButton(QString(), true);
    install_->setObjectName("install");
    later_ = new CloseButton;
    later_->setObjectName("later");
    choicesLayout->addWidget(install_);
    choicesLayout->addWidget(later_);
    layout->addWidget(choices_, 0, Qt::AlignVCenter);
    // These lambdas read actions_ when the click happens, not when the connection is made.
    connect(install_, &QAbstractButton::clicked, this, [this] { call(actions_.onInstall); });
    connect(later_, &QAbstractButton::clicked, this, [this] { call(actions_.onLater); });

    connect(&localizer_, &Localizer::languageChanged, this, &UpdateBanner::retext);
    // Applies the stored state once, setting which group is visible and filling every text.
    // update_ is passed by value, so moving it back into update_ works from a copy.
    setState(update_, isInstalling_);
}

void UpdateBanner::setState(PendingUpdate update, bool isInstalling) {
    update_ = std::move(update);
    isInstalling_ = isInstalling;
    installing_->setVisible(isInstalling_);
    choices_->setVisible(!isInstalling_);
    retext();
}

void UpdateBanner::retext() {
    // Runs are drawn as plain text: markup in the notes stays literal.
    const QString version = localizer_.text("Версия ", "Version ") + QString::fromStdString(update_.version);
    // The version is in semibold and followed by the summary; the second run gives no font of its
    // own.
    text_->setRuns({{version, LP::font(13.5, LP::Weight::semibold), std::nullopt},
                    {QStringLiteral(" — ") + QString::fromStdString(update_.summary), std::nullopt, std::nullopt}});
    installingText_->setText(localizer_.text("Скачиваю и проверяю…", "Downloading and verifying…"));
    install_->setText(localizer_.text("Обновить", "Update"));
    // This tooltip matches the context menu's first entry, and both lead to onLater.
    later_->setToolTip(localizer_.text("Напомнить завтра", "Remind me tomorrow"));
}

QMenu* UpdateBanner::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // With the banner as the context object, the action's connection is dropped if the banner is
    // deleted before the entry is chosen.
    menu->addAction(localizer_.text("Напомнить завтра", "Remind me tomorrow"), this,
                    [this] { call(actions_.onLater); });
    // The skip entry names the version as it stood when the menu was built.
    menu->addAction(localizer_.text("Пропустить версию ", "Skip version ") + QString::fromStdString(update_.version),
                    this, [this] { call(actions_.onSkip); });
    return menu;
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::bannerFill);
    painter.fillRect(QRect(0, height() - 1, width(), 1), LP::C::bannerEdge);
}

void UpdateBanner::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // The menu deletes itself after it closes, so the banner never has to free it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace lorvane

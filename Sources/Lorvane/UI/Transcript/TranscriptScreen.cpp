/*
 * Builds the screen of an open record. A fixed-height header band holds the back chevron, a
 * one-line title, the mode switch and the Copy and Export buttons. Below it is a paper-coloured
 * area whose stacked layout shows all its children at once. The model's text mode picks the pane.
 * On a change, showMode lays a fresh pane over the old one, and fade_ moves their opacity effects
 * in opposite directions, deleting the old pane when it ends. Model and localizer signals keep the
 * record, the title and the button texts current, and an injectable one-shot timer resets the Copy
 * button's copied look.
 */
#include "Lorvane/UI/Transcript/TranscriptScreen.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/UI/Transcript/CopyFaceButton.h"
#include "Lorvane/UI/Transcript/ExportMenu.h"
#include "Lorvane/UI/Transcript/ReadablePane.h"
#include "Lorvane/UI/Transcript/SummaryPane.h"
#include "Lorvane/UI/Transcript/VerbatimPane.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Settings/Settings.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace lorvane {

namespace {

constexpr int headerHeight = 52;

// The header's warm band with its hairline along the bottom.
class HeaderBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The hairline takes the bottom pixel row; makeHeader's bottom layout margin of 1 keeps
        // the contents off it.
        painter.fillRect(rect(), LP::C::paperWarm);
        painter.fillRect(QRect(0, height() - 1, width(), 1), LP::C::edgeToolbar);
    }
};

// The chevron back to the library: the whole 26 × 22 frame is clickable.
class BackButton : public QAbstractButton {
public:
    explicit BackButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setFixedSize(26, 22);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) painter.setOpacity(0.6);
        // The 13 px symbol is centred in the frame, here 6.5 px across and 4.5 px down.
        const QRectF box(QPointF(0, 0), QSizeF(13, 13));
        LP::drawSymbol(painter, LP::Symbol::chevronLeft, box.translated((width() - 13) / 2.0, (height() - 13) / 2.0),
                       LP::C::inkThird);
    }
};

// The switch's option values come from this, and a selected value is read back as an index into
// allTextModes. The enum's values and that array's order must therefore agree.
int modeIndex(TextMode mode) { return static_cast<int>(mode); }

}  // namespace

TranscriptScreen::TranscriptScreen(AppModel& model, TranscriptRecord record, Localizer& localizer, Settings& settings,
                                   OneShotTimer startTimer, QWidget* parent)
    : QWidget(parent),
      model_(model),
      record_(std::move(record)),
      localizer_(localizer),
      settings_(settings),
      startTimer_(std::move(startTimer)),
      shownMode_(model.textMode()),
      fade_(new QVariantAnimation(this)) {
    // Without an injected timer, the reset uses a Qt single shot whose context is this widget, so
    // it is dropped if the screen is destroyed first.
    if (!startTimer_)
        startTimer_ = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            QTimer::singleShot(delay, this, std::move(fire));
        };
    // Taking focus lets the Escape shortcut fire; that shortcut is limited to this widget and its
    // children.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = makeHeader();
    layout->addWidget(header_);
    area_ = new QWidget;
    area_->setAutoFillBackground(true);
    QPalette paper = area_->palette();
    paper.setColor(QPalette::Window, LP::C::paper);
    area_->setPalette(paper);
    auto* stack = new QStackedLayout(area_);
    // All pages stay visible, so the leaving and entering panes can overlap during the cross-fade.
    stack->setStackingMode(QStackedLayout::StackAll);
    pane_ = makePane(shownMode_);
    stack->addWidget(pane_);
    layout->addWidget(area_, 1);

    fade_->setDuration(180);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    // As the value rises from 0 to 1, the entering pane becomes opaque and the leaving pane
    // transparent by the same amount.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal shown = value.toReal();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pane_->graphicsEffect())) effect->setOpacity(shown);
        if (leaving_)
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(leaving_->graphicsEffect()))
                effect->setOpacity(1 - shown);
    });
    // At the end, the old pane goes, and the new pane loses its effect so it paints without an
    // opacity layer.
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        if (leaving_) {
            leaving_->hide();
            leaving_->deleteLater();
            leaving_ = nullptr;
        }
        pane_->setGraphicsEffect(nullptr);
    });

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // The model is watched through QPointer, so a late Escape after the model is gone does
    // nothing.
    const QPointer<AppModel> guarded(&model_);
    connect(escape, &QShortcut::activated, this, [guarded] {
        if (guarded) guarded->closeRecord();
    });
    connect(&model_, &AppModel::textModeChanged, this, &TranscriptScreen::showMode);
    // Only an update to this same record is taken. Of the panes, only a summary pane is told; the
    // others keep the copy they were built with.
    connect(&model_, &AppModel::openRecordChanged, this, [this] {
        const auto& open = model_.openRecord();
        if (!open || open->id != record_.id) return;
        record_ = *open;
        retitle();
        if (auto* summary = qobject_cast<SummaryPane*>(pane_)) summary->setRecord(record_);
    });
    connect(&localizer_, &Localizer::languageChanged, this, &TranscriptScreen::retitle);
}

QWidget* TranscriptScreen::makeHeader() {
    auto* header = new HeaderBar;
    header->setFixedHeight(headerHeight);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 0, 16, 1);
    layout->setSpacing(14);

    back_ = new BackButton;
    const QPointer<AppModel> guarded(&model_);
    connect(back_, &QAbstractButton::clicked, this, [guarded] {
        if (guarded) guarded->closeRecord();
    });
    layout->addWidget(back_, 0, Qt::AlignVCenter);

    title_ = new LPText(QString(), LP::font(13.5, LP::Weight::semibold), LP::C::ink);
    title_->setObjectName(QStringLiteral("recordTitle"));
    title_->setWrapping(false);
    title_->setMaximumLines(1);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title_, 1, Qt::AlignVCenter);

    modes_ = makeModeSwitch();
    layout->addWidget(modes_, 0, Qt::AlignVCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copy_ = new CopyFaceButton(localizer_);
    connect(copy_, &QAbstractButton::clicked, this, &TranscriptScreen::copy);
    buttons->addWidget(copy_, 0, Qt::AlignVCenter);
    auto* exportButton = new LPPrimaryButton(QString(), true);
    export_ = exportButton;
    connect(export_, &QAbstractButton::clicked, this, [this] { showExportMenu(); });
    buttons->addWidget(export_, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);
    retitle();
    return header;
}

void TranscriptScreen::retitle() {
    title_->setText(QString::fromStdString(displayTitle(record_)));
    // The switch is made anew with the titles of the language; the selection stays.
    if (modes_ && modes_->parentWidget() && modes_->parentWidget()->layout()) {
        LPSegmented* fresh = makeModeSwitch();
        delete modes_->parentWidget()->layout()->replaceWidget(modes_, fresh);
        delete modes_;
        modes_ = fresh;
    }
    export_->setText(localizer_.text("Экспорт…", "Export…"));
    export_->setToolTip(localizer_.text("Выбрать формат и сохранить", "Choose a format and save"));
    export_->updateGeometry();
}

LPSegmented* TranscriptScreen::makeModeSwitch() {
    std::vector<LPSegmented::Option> options;
    for (const TextMode mode : allTextModes)
        options.push_back({modeIndex(mode), QString::fromStdString(title(mode, localizer_.language()))});
    // The new switch is selected from the model's current mode, so rebuilding it keeps the
    // selection.
    auto* modes = new LPSegmented(options, modeIndex(model_.textMode()), true);
    const QPointer<AppModel> guarded(&model_);
    connect(modes, &LPSegmented::selectionWritten, this, [guarded](const QVariant& value) {
        const int index = value.toInt();
        // Values outside allTextModes are ignored.
        if (guarded && index >= 0 && index < static_cast<int>(std::size(allTextModes)))
            guarded->setTextMode(allTextModes[index]);
    });
    return modes;
}

QWidget* TranscriptScreen::makePane(TextMode mode) {
    switch (mode) {
        // Each pane gets the record as it is at this moment. A mode with no case falls through to
        // an empty widget.
        case TextMode::summary: return new SummaryPane(model_, record_, localizer_, settings_);
        case TextMode::readable: return new ReadablePane(record_);
        case TextMode::verbatim: return new VerbatimPane(record_, model_, localizer_);
    }
    return new QWidget;
}

bool TranscriptScreen::isFading() const { return fade_->state() == QAbstractAnimation::Running; }

void TranscriptScreen::showMode() {
    const TextMode mode = model_.textMode();
    modes_->setSelection(modeIndex(mode));
    // The switch is synced even when the mode is unchanged, so its selection always matches the
    // model.
    if (mode == shownMode_) return;
    shownMode_ = mode;
    // A fade in progress is cut short, and the pane still leaving from it is deleted later. At
    // most two panes overlap.
    fade_->stop();
    if (leaving_) leaving_->deleteLater();
    leaving_ = pane_;
    auto* stack = static_cast<QStackedLayout*>(area_->layout());
    pane_ = makePane(mode);
    auto* entering = new QGraphicsOpacityEffect(pane_);
    entering->setOpacity(0);
    pane_->setGraphicsEffect(entering);
    // The outgoing pane gets a new effect at full opacity, so a pane caught halfway through an
    // earlier fade starts this fade fully shown.
    auto* going = new QGraphicsOpacityEffect(leaving_);
    going->setOpacity(1);
    leaving_->setGraphicsEffect(going);
    stack->addWidget(pane_);
    stack->setCurrentWidget(pane_);
    // Raised so that the entering pane is drawn above the leaving one.
    pane_->raise();
    fade_->start();
}

void TranscriptScreen::copy() {
    model_.copyCurrentText();
    // Each copy bumps the token. A timer from an earlier click then sees a stale token and does
    // nothing, so a quick second copy keeps its full 1600 ms.
    const int64_t token = ++copyToken_;
    copy_->setJustCopied(true);
    const QPointer<TranscriptScreen> screen(this);
    // Held through QPointer, because the timer may fire after the screen is gone.
    startTimer_(std::chrono::milliseconds(1600), [screen, token] {
        if (screen && screen->copyToken_ == token) screen->copy_->setJustCopied(false);
    });
}

QMenu* TranscriptScreen::showExportMenu() {
    // Telegram is offered only when it is enabled and an owner chat ID is set to something other
    // than 0.
    const ExportMenuState state{
        .mode = model_.textMode(),
        .lastFormat = model_.lastExportFormat(),
        .offersTelegram = settings_.telegramEnabled() && settings_.telegramOwnerChatID() != 0,
        .language = localizer_.language(),
    };
    QMenu* menu = makeExportMenu(model_, state, this);
    // The menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(exportMenuPoint());
    return menu;
}

QPoint TranscriptScreen::exportMenuPoint() const { return export_->mapToGlobal(QPoint(0, export_->height() + 5)); }

}  // namespace lorvane

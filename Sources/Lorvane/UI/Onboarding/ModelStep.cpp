/*
 * Builds the model page and ties it to the speech host for as long as the page is shown.
 * Non-spontaneous show and hide events call appear and disappear. These register and remove a host
 * observer and create and close a ReadinessRelay, which carries host values to the main thread.
 * receive stores each value, emits readinessChanged and passes the last value to the status area.
 * The card's size is read from the host's engine at construction and again on every delivery. The
 * layout stacks the heading, the card, a fixed-height status slot and the button row in a framed
 * column.
 */
#include "Lorvane/UI/Onboarding/ModelStep.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/ModelCard.h"
#include "Lorvane/UI/Onboarding/ModelStatusArea.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Onboarding/ReadinessRelay.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <algorithm>

namespace lorvane {

namespace {

constexpr int itemSpacing = 20;
constexpr int buttonRowExtraSpace = 4;

// Holds a widget's place in a column at a fixed height while the widget
// itself may reach further down, over the space below: the status area keeps
// its slot whatever it shows.
class FixedSlotItem : public QWidgetItem {
public:
    FixedSlotItem(QWidget* widget, int height) : QWidgetItem(widget), height_(height) {}

    QSize sizeHint() const override { return {QWidgetItem::sizeHint().width(), height_}; }
    QSize minimumSize() const override { return {QWidgetItem::minimumSize().width(), height_}; }
    QSize maximumSize() const override { return {QWidgetItem::maximumSize().width(), height_}; }
    // Reporting no height-for-width keeps the layout from asking the status area for a taller slot
    // at narrow widths.
    bool hasHeightForWidth() const override { return false; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    // The widget gets the larger of the slot height and its own wanted height. With a 44-pixel
    // slot and a widget that wants 60, the layout still reserves 44, and the widget is drawn 60
    // tall over the spacing below.
    void setGeometry(const QRect& rect) override {
        QWidget* shown = widget();
        const int wanted =
            shown->hasHeightForWidth() ? shown->heightForWidth(rect.width()) : shown->sizeHint().height();
        shown->setGeometry(QRect(rect.topLeft(), QSize(rect.width(), std::max(rect.height(), wanted))));
    }

private:
    int height_;
};

}  // namespace

ModelStep::ModelStep(Localizer& localizer, SpeechEngineHost& host, std::function<void(int64_t)> advance,
                     QWidget* parent)
    : QWidget(parent),
      localizer_(localizer),
      host_(host),
      title_(new LPText(QString(), LP::serifFont(25, LP::Weight::medium), LP::C::ink)),
      subtitle_(new LPText(QString(), LP::font(14), LP::C::inkThird, 7.7)),
      card_(new ModelCard(localizer)),
      status_(new ModelStatusArea(localizer)),
      next_(new LPPrimaryButton(QString())),
      nextNote_(new LPText(QString(), LP::font(12.5), LP::C::inkFourth)) {
    setObjectName(QStringLiteral("ModelStep"));
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(7);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    stack->addLayout(heading);
    stack->addSpacing(itemSpacing);
    stack->addWidget(card_);
    stack->addSpacing(itemSpacing);
    // addItem does not reparent the widget the way addWidget does, so the status area is given its
    // parent here.
    status_->setParent(column);
    stack->addItem(new FixedSlotItem(status_, ModelStatusArea::slotHeight));
    stack->addSpacing(itemSpacing + buttonRowExtraSpace);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    buttons->addWidget(next_, 0, Qt::AlignVCenter);
    buttons->addWidget(nextNote_, 1, Qt::AlignVCenter);
    stack->addLayout(buttons);
    frameColumn(this, column, stepColumnWidth, stepSideInset);

    // A null advance is ignored; otherwise the flow moves to the Telegram step's raw value, 2.
    connect(next_, &QAbstractButton::clicked, this, [advance = std::move(advance)] {
        if (advance) advance(rawValue(OnboardingStep::telegram));
    });
    // The host acts only while its preparation has failed.
    connect(status_, &ModelStatusArea::retryRequested, this, [this] { host_.retry(); });
    // The size is set now so the card shows it even before the page is first shown.
    card_->setModelSize(host_.engine()->modelDownloadSize());
    connect(&localizer_, &Localizer::languageChanged, this, &ModelStep::retext);
    retext();
}

// Destroying a page that is still shown removes its observer and closes its relay, so no later
// host value reaches it.
ModelStep::~ModelStep() { disappear(); }

void ModelStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events, such as a window minimised or restored by the system, leave the
    // registration as it is.
    if (!event->spontaneous()) appear();
}

void ModelStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) disappear();
}

void ModelStep::appear() {
    // A relay that already exists means the page has appeared, so a second show does not register
    // twice.
    if (relay_) return;
    // The delivery checks the guarded pointer, so values that arrive after the page has been
    // destroyed are dropped.
    QPointer<ModelStep> page(this);
    relay_ = ReadinessRelay::create([page](const std::vector<EngineReadiness>& values) {
        if (page) page->receive(values);
    });
    // Each call returns at once: no registration completes after the page has gone. The page
    // registers before it starts the preparation, so it sees every value that preparation publishes.
    observerID_ = host_.observe([relay = relay_](const EngineReadiness& value) { relay->push(value); });
    host_.start();
    relay_->offerRead(host_.readiness());
}

void ModelStep::disappear() {
    // The observer is removed before the relay closes, and closing drops any values already posted
    // but not yet delivered.
    if (observerID_) host_.removeObserver(*observerID_);
    observerID_.reset();
    if (relay_) relay_->close();
    relay_.reset();
}

void ModelStep::receive(const std::vector<EngineReadiness>& values) {
    for (const EngineReadiness& value : values) {
        // Every value is stored and signalled in order, but the status area is updated once, with
        // the last value of the batch.
        readiness_ = value;
        emit readinessChanged();
    }
    // The size is re-read on every delivery, so the card follows whatever the engine reports at
    // that time.
    card_->setModelSize(host_.engine()->modelDownloadSize());
    status_->setReadiness(readiness_);
}

void ModelStep::retext() {
    title_->setText(localizer_.text("Модель распознавания", "Recognition model"));
    subtitle_->setText(localizer_.text("Скачивается один раз, дальше работает без интернета и без нашего сервера.",
                                       "Downloaded once, then works without the internet and without any server "
                                       "of ours."));
    next_->setText(localizer_.text("Дальше", "Next"));
    nextNote_->setText(localizer_.text("Шаги дальше не ждут докачки — она идёт в фоне",
                                       "The next steps don’t wait for the download — it runs in the background"));
}

}  // namespace lorvane

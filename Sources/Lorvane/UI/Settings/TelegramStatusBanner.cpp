/*
 * Shows the Telegram bot's state as a coloured dot, a text and an optional button on a card whose
 * fill and edge follow the state. lookOf maps each state kind to its three colours. setState
 * stores the state, applies the colours, writes the text for that kind and shows the button only
 * for running (Disconnect) and failed (Try again). The single click handler reads the stored
 * state_ to choose which signal to emit, so it always acts on the state set last.
 */
#include "Lorvane/UI/Settings/TelegramStatusBanner.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>

namespace lorvane {

namespace {

constexpr int dotSize = 9;

class Dot : public QWidget {
public:
    // The fixed size keeps the dot 9×9 whatever the layout offers.
    explicit Dot(const QColor& colour) : colour_(colour) { setFixedSize(dotSize, dotSize); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        // update() schedules a repaint so the new colour appears without other changes to the
        // widget.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        // With no pen, the ellipse filling the rectangle is drawn as a solid antialiased circle.
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

struct Look {
    QColor dot;
    QColor fill;
    QColor edge;
};

// stopped breaks out of the switch, so it and any kind the switch does not list get the muted look
// returned after it.
Look lookOf(TelegramBotState::Kind kind) {
    using Kind = TelegramBotState::Kind;
    switch (kind) {
        case Kind::running: return {LP::C::connectedDot, LP::C::connectedBg, LP::C::connectedEdge};
        case Kind::failed: return {LP::C::error, LP::C::bannerFill, LP::C::bannerEdge};
        case Kind::connecting: return {LP::C::accent, LP::C::accentSoft, LP::C::accentEdge};
        case Kind::conflict: return {LP::C::warn, LP::C::bannerFill, LP::C::bannerEdge};
        case Kind::stopped: break;
    }
    return {LP::C::glyphMuted, LP::C::paperWarm, LP::C::edgeControl};
}

}  // namespace

TelegramStatusBanner::TelegramStatusBanner(Localizer& localizer, QWidget* parent)
    : LPCard(LP::C::paperWarm, LP::C::edgeControl, 9, parent),
      localizer_(localizer),
      state_(TelegramBotState::connecting()),
      dot_(new Dot(LP::C::glyphMuted)),
      text_(new LPText(QString(), LP::font(13.5), LP::C::ink, 2)),
      button_(new LPSecondaryButton(QString(), true)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(15, 13, 15, 13);
    row->setSpacing(12);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // Other kinds emit nothing; for those kinds setState has already hidden the button.
        if (state_.kind == TelegramBotState::Kind::running) emit disconnectClicked();
        if (state_.kind == TelegramBotState::Kind::failed) emit retryClicked();
    });
    // Although state_ starts as connecting, this call means a newly built banner always shows the
    // stopped text with the button hidden.
    setState(TelegramBotState::stopped());
}

QAbstractButton* TelegramStatusBanner::button() const { return button_; }

void TelegramStatusBanner::setState(const TelegramBotState& state) {
    using Kind = TelegramBotState::Kind;
    state_ = state;
    const Look look = lookOf(state.kind);
    dotColour_ = look.dot;
    // dot_ is always created as a Dot in the constructor, and this cast relies on that.
    static_cast<Dot*>(dot_)->setColour(look.dot);
    setColours(look.fill, look.edge);

    const auto tr = [this](const char* russian, const char* english) { return localizer_.text(russian, english); };
    switch (state.kind) {
        case Kind::running:
            // The bot's name comes from the payload, is passed through DemoMask::botUserName, gets
            // an "@" prefix and is set in semibold between two plain runs.
            text_->setRuns({
                {tr("Бот ", "Bot "), std::nullopt, std::nullopt},
                {"@" + DemoMask::botUserName(QString::fromStdString(state.payload)),
                 LP::font(13.5, LP::Weight::semibold), std::nullopt},
                {tr(" подключён и слушает сообщения", " is connected and listening"), std::nullopt, std::nullopt},
            });
            button_->setText(tr("Отключить", "Disconnect"));
            break;
        case Kind::failed:
            // For a failure, the payload itself is the message shown.
            text_->setText(QString::fromStdString(state.payload));
            button_->setText(tr("Ещё раз", "Try again"));
            break;
        // connecting, conflict and stopped leave the button text as it was, because the button is
        // hidden for those kinds.
        case Kind::connecting: text_->setText(tr("Проверяю токен…", "Checking the token…")); break;
        case Kind::conflict:
            text_->setText(tr("Тот же бот запущен на другой машине — сообщения делятся пополам.",
                              "The same bot is running on another machine — messages are being split between them."));
            break;
        case Kind::stopped:
            text_->setText(tr("Бот не подключён. Отправляете ему голосовое — он возвращает конспект.",
                              "The bot isn’t connected. Send it a voice message and it sends back a summary."));
            break;
    }
    // The button shows only for running and failed, the two kinds the click handler acts on.
    button_->setVisible(state.kind == Kind::running || state.kind == Kind::failed);
}

}  // namespace lorvane

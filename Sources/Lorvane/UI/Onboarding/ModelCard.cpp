/*
 * Shows the one speech model as a selected, rounded card: a fixed selection mark beside the
 * model's name and a note on its size and local processing. retext() rebuilds the note at
 * construction, on each language change and when setModelSize receives a different size.
 * paintEvent fills the card and draws its accent outline.
 */
#include "Lorvane/UI/Onboarding/ModelCard.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/ModelSizeText.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// A chosen radio button that does not react: a paper circle in a thick accent ring.
class SelectionMark : public QWidget {
public:
    static constexpr int diameter = 17;
    static constexpr qreal ring = 5;
    static constexpr int lowered = 1;

    SelectionMark() {
        // The widget is one pixel taller than the circle, so the circle sits one pixel lower while
        // the row aligns the widget to the top.
        setFixedSize(diameter, diameter + lowered);
        // The mark only shows the choice, so clicks pass through to the card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(0, lowered, diameter, diameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LP::C::paper);
        painter.drawEllipse(circle);
        painter.setPen(QPen(LP::C::accent, ring));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the path, so shrinking the ellipse by half the ring keeps the
        // 5-pixel stroke inside the 17-pixel circle.
        painter.drawEllipse(circle.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }
};

}  // namespace

ModelCard::ModelCard(Localizer& localizer, QWidget* parent)
    : QWidget(parent),
      localizer_(localizer),
      name_(new LPText(QStringLiteral("Multilingual (Parakeet TDT v3)"), LP::font(14.5, LP::Weight::semibold),
                       LP::C::ink)),
      note_(new LPText(QString(), LP::font(13), LP::C::inkThird, 6.5)) {
    setObjectName(QStringLiteral("ModelCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(17, 15, 17, 15);
    row->setSpacing(13);
    row->addWidget(new SelectionMark, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addWidget(name_);
    lines->addWidget(note_);
    row->addLayout(lines, 1);
    connect(&localizer_, &Localizer::languageChanged, this, &ModelCard::retext);
    retext();
}

void ModelCard::setModelSize(const SpeechEngine::ModelSize& size) {
    // An equal size skips the rebuild.
    if (size == size_) return;
    size_ = size;
    retext();
}

void ModelCard::retext() {
    QString size = modelSizeText(localizer_, size_);
    // The size text gets a capital first letter and ends as its own sentence. When it is empty,
    // the note is only the processing sentence.
    if (!size.isEmpty()) size = size.left(1).toUpper() + size.mid(1) + QStringLiteral(". ");
    note_->setText(
        size +
        localizer_.text("Распознавание идёт на процессоре этого компьютера, звук не покидает компьютер.",
                        "Recognition runs on this computer’s processor, and the sound never leaves your computer."));
}

void ModelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = rect();
    LP::fillRounded(painter, card, radius, LP::C::accentSoft);
    // The outline lies inside the card's edge.
    const qreal inset = outlineWidth / 2;
    painter.setPen(QPen(LP::C::accent, outlineWidth));
    painter.setBrush(Qt::NoBrush);
    // Shrinking the radius by the same inset keeps the outline's curve concentric with the fill's.
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

}  // namespace lorvane

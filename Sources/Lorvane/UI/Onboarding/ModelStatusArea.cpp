/*
 * Builds the status slot's widgets once, then sets their visibility and text from the stored
 * readiness each time it changes. setReadiness stores a new value and redraws only when it
 * differs. A language change also triggers redraw, so every string is set in redraw rather than in
 * the constructor. The bar, spinner, check mark, line, failure text and retry button all sit in
 * one column, and redraw shows the subset the readiness kind calls for. A click on the retry
 * button is forwarded as retryRequested.
 */
#include "Lorvane/UI/Onboarding/ModelStatusArea.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Onboarding/ModelSizeText.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

using ReadinessKind = EngineReadiness::Kind;

constexpr qreal lineSize = 12.5;
constexpr qreal statusBarHeight = 5;
constexpr qreal readyMarkSize = 14;

}  // namespace

ModelStatusArea::ModelStatusArea(Localizer& localizer, QWidget* parent)
    : QWidget(parent),
      localizer_(localizer),
      bar_(new LPProgressBar(0, statusBarHeight)),
      spinner_(new LPSpinner(LP::C::inkThird)),
      readyMark_(new SymbolIcon(static_cast<int>(readyMarkSize))),
      line_(new LPText(QString(), LP::font(lineSize), LP::C::inkFourth)),
      failure_(new LPText(QString(), LP::font(lineSize), LP::C::error)),
      retry_(new LPSecondaryButton(QString(), true)) {
    // The check mark's symbol and colour never change, so they are set once here rather than in
    // redraw.
    readyMark_->setSymbol(LP::Symbol::checkmarkCircleFill, readyMarkSize, LP::C::okInk, 0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(readyMark_, 0, Qt::AlignVCenter);
    row->addWidget(line_, 1, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(failure_);
    column->addWidget(retry_, 0, Qt::AlignLeft);
    column->addStretch(1);
    connect(retry_, &QAbstractButton::clicked, this, &ModelStatusArea::retryRequested);
    connect(&localizer_, &Localizer::languageChanged, this, &ModelStatusArea::redraw);
    // Runs once so the widgets match the default readiness before any value arrives.
    redraw();
}

// NaN is tested first because std::clamp compares, and every comparison with NaN is false, so NaN
// would pass through unchanged. For example, 1.3 becomes 1.0 and -0.2 becomes 0.
double ModelStatusArea::shownFraction(double fraction) {
    if (std::isnan(fraction)) return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

// For example, 0.125 becomes 12.5, which rounds to 13; NaN gives 0, and anything above 1 gives
// 100.
long ModelStatusArea::percentOf(double fraction) { return std::lround(shownFraction(fraction) * 100); }

void ModelStatusArea::setReadiness(const EngineReadiness& readiness) {
    // An equal value returns early, so repeated reports of the same state cost no relayout or
    // repaint.
    if (readiness == readiness_) return;
    readiness_ = readiness;
    redraw();
}

void ModelStatusArea::redraw() {
    const Localizer& localizer = localizer_;
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    const ReadinessKind kind = readiness_.kind;
    // Each widget's visibility follows from the kind alone; line_ is shown for every kind except
    // failed, when failure_ takes its place.
    bar_->setVisible(kind == ReadinessKind::downloading || kind == ReadinessKind::verifying);
    spinner_->setVisible(kind == ReadinessKind::loading || kind == ReadinessKind::warmingUp);
    readyMark_->setVisible(kind == ReadinessKind::ready);
    line_->setVisible(kind != ReadinessKind::failed);
    failure_->setVisible(kind == ReadinessKind::failed);
    retry_->setVisible(kind == ReadinessKind::failed);
    // The idle line uses the fainter ink, and every other state uses the stronger one.
    line_->setTextColour(kind == ReadinessKind::idle ? LP::C::inkFourth : LP::C::inkThird);
    retry_->setText(tr("Попробовать ещё раз", "Try again"));

    switch (kind) {
        case ReadinessKind::idle:
            line_->setText(tr("Загрузка начнётся сейчас", "The download starts in a moment"));
            break;
        case ReadinessKind::downloading: {
            // The bar and the percentage both go through shownFraction, so they always agree, even
            // for out-of-range or NaN fractions.
            bar_->setValue(shownFraction(readiness_.fraction));
            const QString percent = QString::number(percentOf(readiness_.fraction)) + QStringLiteral("%");
            QString line = tr("Загружается — ", "Downloading — ") + percent;
            // The total is passed as a listed size, so it appears without the "about" prefix, as
            // in "Downloading — 42% of 697.1 MB".
            if (readiness_.totalBytes > 0)
                line += tr(" из ", " of ") + modelSizeText(localizer, {readiness_.totalBytes, true});
            line_->setText(line);
            break;
        }
        case ReadinessKind::verifying: {
            const int done = readiness_.done;
            const int total = readiness_.total;
            // A total below 1 shows an empty bar instead of dividing by zero. For example, done 3
            // and total 4 give 0.75, and done 5 and total 4 are clamped to 1.
            bar_->setValue(total < 1 ? 0.0 : std::clamp(static_cast<double>(done) / total, 0.0, 1.0));
            line_->setText(tr("Проверяю скачанное — ", "Verifying the download — ") + QString::number(done) +
                           tr(" из ", " of ") + QString::number(total));
            break;
        }
        case ReadinessKind::loading:
        case ReadinessKind::warmingUp:
            line_->setText(tr("Готовлю модель под эту машину — первый раз это занимает полминуты",
                              "Preparing the model for this machine — the first time takes half a minute"));
            break;
        case ReadinessKind::ready:
            line_->setText(
                tr("Модель на месте, можно расшифровывать", "The model is in place — you can start transcribing"));
            break;
        // Only the failure text is set here; line_ keeps its earlier text while hidden, and the
        // retry label was already set above.
        case ReadinessKind::failed: failure_->setText(QString::fromStdString(readiness_.message)); break;
    }
}

}  // namespace lorvane

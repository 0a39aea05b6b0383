/*
 * Builds and paints the export banner. One layout holds two rows: the working row with spinner and
 * message, and the saved row with check, name and reveal button. setStatus shows only the row that
 * the status kind calls for. The widget paints its own shadow first, a blurred and darkened copy
 * of the capsule's shape that is cached until the size changes, and then paints the capsule over
 * it. retext refills the fixed labels on each status and language change.
 */
#include "Lorvane/UI/ExportBanner/ExportBanner.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <vector>

namespace lorvane {

namespace {

// The shadow spreads 14 px around the capsule and sits 5 px lower; shadowMargins reserves the room
// this takes.
constexpr int shadowRadius = 14;
constexpr int shadowOffset = 5;
// At the capsule's core an alpha of 255 becomes int(255 * 0.13 + 0.5) = 33.
constexpr double shadowOpacity = 0.13;
// Three box blurs of this half-width come close to a Gaussian of the shadow's radius.
constexpr int boxHalfWidth = 6;
constexpr int fileNameWidth = 220;

class CheckMark : public QWidget {
public:
    CheckMark() { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        LP::drawSymbol(painter, LP::Symbol::checkmarkCircleFill, QRectF(1, 1, 14, 14), LP::C::accent);
    }
};

// One pass of a running box average over the alpha of each line, then of each column.
void boxBlurAlpha(std::vector<int>& alpha, int width, int height) {
    std::vector<int> line;
    const auto blurLine = [&](int count, auto at) {
        line.assign(count, 0);
        for (int i = 0; i < count; ++i) line[i] = at(i);
        int sum = 0;
        // The window is 13 wide, and pixels outside the line count as zero, so values fade toward
        // each end.
        for (int i = -boxHalfWidth; i <= boxHalfWidth; ++i) sum += (i >= 0 && i < count) ? line[i] : 0;
        for (int i = 0; i < count; ++i) {
            // Output i is the average of inputs i-6 through i+6, all read from the saved copy in
            // line, so values already written never feed later sums.
            at(i) = sum / (2 * boxHalfWidth + 1);
            const int leaving = i - boxHalfWidth;
            const int entering = i + boxHalfWidth + 1;
            if (leaving >= 0) sum -= line[leaving];
            if (entering < count) sum += line[entering];
        }
    };
    for (int y = 0; y < height; ++y) blurLine(width, [&](int x) -> int& { return alpha[y * width + x]; });
    for (int x = 0; x < width; ++x) blurLine(height, [&](int y) -> int& { return alpha[y * width + x]; });
}

// Callers add widgets to the returned row through its layout().
QWidget* bannerRow(QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return widget;
}

}  // namespace

ExportBanner::ExportBanner(Localizer& localizer, std::function<void()> onReveal, QWidget* parent)
    : QWidget(parent), localizer_(localizer), onReveal_(std::move(onReveal)) {
    setObjectName(QStringLiteral("ExportBanner"));
    auto* layout = new QHBoxLayout(this);
    // With shadowMargins of 14, 9, 14, 19, the content sits 30, 20, 30, 30 px inside the widget's
    // edge.
    layout->setContentsMargins(shadowMargins() + QMargins(16, 11, 16, 11));
    layout->setSpacing(0);

    working_ = bannerRow(this);
    spinner_ = new LPSpinner(LP::C::accent, 16);
    message_ = new LPText(QString(), LP::font(13), LP::C::ink);
    message_->setWrapping(false);
    message_->setObjectName(QStringLiteral("message"));
    working_->layout()->addWidget(spinner_);
    working_->layout()->addWidget(message_);
    layout->addWidget(working_);

    saved_ = bannerRow(this);
    savedText_ = new LPText(QString(), LP::font(13), LP::C::ink);
    savedText_->setWrapping(false);
    savedText_->setObjectName(QStringLiteral("savedText"));
    fileName_ = new LPText(QString(), LP::font(11.5, LP::Weight::regular, LP::Design::monospaced), LP::C::inkThird);
    fileName_->setWrapping(false);
    fileName_->setElision(LPText::Elision::middle);
    fileName_->setMaximumWidth(fileNameWidth);
    fileName_->setObjectName(QStringLiteral("fileName"));
    reveal_ = new LPQuietButton(QString(), false, LP::C::accent);
    reveal_->setObjectName(QStringLiteral("reveal"));
    saved_->layout()->addWidget(new CheckMark);
    saved_->layout()->addWidget(savedText_);
    saved_->layout()->addWidget(fileName_);
    saved_->layout()->addWidget(reveal_);
    layout->addWidget(saved_);
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (onReveal_) onReveal_();
    });

    connect(&localizer_, &Localizer::languageChanged, this, &ExportBanner::retext);
    // Applies the default status so that one row is hidden and every text is set before the first
    // show.
    setStatus(status_);
}

QMargins ExportBanner::shadowMargins() {
    // The top margin is 14 - 5 = 9 and the bottom one 14 + 5 = 19, because the shadow, shifted
    // down 5, needs less room above and more below.
    return {shadowRadius, shadowRadius - shadowOffset, shadowRadius, shadowRadius + shadowOffset};
}

// For example, a 300 × 80 widget gives a capsule at (14, 9) sized 272 × 52.
QRect ExportBanner::capsuleRect() const { return rect().marginsRemoved(shadowMargins()); }

void ExportBanner::setStatus(const ExportStatus& status) {
    status_ = status;
    const bool saved = status_.kind == ExportStatus::Kind::saved;
    working_->setVisible(!saved);
    saved_->setVisible(saved);
    message_->setText(QString::fromStdString(status_.text));
    // Only the file's name is shown, not its folder.
    fileName_->setText(QString::fromStdString(status_.file.filename().string()));
    retext();
}

void ExportBanner::retext() {
    savedText_->setText(localizer_.text("Файл сохранён", "File saved"));
    reveal_->setText(localizer_.text("Показать", "Show"));
}

const QImage& ExportBanner::shadow() {
    // Cached by size alone, since the capsule's shape depends only on the widget's size.
    if (shadow_.size() == size()) return shadow_;
    const int width = this->width();
    const int height = this->height();
    QImage shape(size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        LP::fillCapsule(painter, QRectF(capsuleRect().translated(0, shadowOffset)), Qt::black);
    }
    std::vector<int> alpha(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < width; ++x) alpha[y * width + x] = qAlpha(line[x]);
    }
    for (int pass = 0; pass < 3; ++pass) boxBlurAlpha(alpha, width, height);
    shadow_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Black with plain alpha is already valid premultiplied data, because every colour
            // channel is zero.
            line[x] = qRgba(0, 0, 0, static_cast<int>(alpha[y * width + x] * shadowOpacity + 0.5));
        }
    }
    return shadow_;
}

void ExportBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The shadow is drawn first so the capsule paints over its core.
    painter.drawImage(0, 0, shadow());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(capsuleRect());
    LP::fillCapsule(painter, capsule, LP::C::paperWarm);
    LP::drawInsideOutline(painter, capsule, capsule.height() / 2, LP::C::edgeControl);
}

}  // namespace lorvane

/*
 * Builds the rounded search box from three parts: a magnifier glyph, a frameless QLineEdit with a
 * transparent base, and a clear glyph button. The widget paints its own rounded fill and outline
 * behind them. Typing and the clear button both update the clear button's visibility and then emit
 * textEdited. setText changes the text from code and only syncs the clear button, relying on
 * QLineEdit not emitting textEdited for programmatic changes.
 */
#include "Lorvane/UI/Library/SearchField.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace lorvane {

namespace {

// One grey shared by the magnifier and the clear glyph.
const QColor searchGrey(165, 160, 153);
constexpr int glyphSize = 11;

// A symbol at the glyph size in the search grey, as a picture or a button.
template <typename Base>
class SearchGlyph : public Base {
public:
    explicit SearchGlyph(LP::Symbol symbol) : symbol_(symbol) { this->setFixedSize(glyphSize, glyphSize); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        LP::drawSymbol(painter, symbol_, QRectF(this->rect()), searchGrey);
    }

private:
    LP::Symbol symbol_;
};

}  // namespace

SearchField::SearchField(QWidget* parent) : QWidget(parent) {
    setFixedSize(190, 26);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 0, 9, 0);
    layout->setSpacing(6);
    layout->addWidget(new SearchGlyph<QWidget>(LP::Symbol::magnifyingGlass));
    edit_ = new QLineEdit;
    edit_->setFrame(false);
    edit_->setFont(LP::font(12.5));
    QPalette palette = edit_->palette();
    // The transparent base lets the field's own rounded fill show through the editor.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, LP::C::ink);
    palette.setColor(QPalette::PlaceholderText, LP::C::inkFourth);
    edit_->setPalette(palette);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    layout->addWidget(edit_, 1);
    clear_ = new SearchGlyph<QAbstractButton>(LP::Symbol::xmarkCircleFill);
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setObjectName("clearSearch");
    layout->addWidget(clear_);
    // Hidden at the start because the editor starts empty.
    clear_->hide();

    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        showClearButton();
        emit textEdited(text);
    });
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        edit_->clear();
        showClearButton();
        // QLineEdit::clear does not emit textEdited, so the field emits the empty text itself and
        // listeners see the search reset.
        emit textEdited(QString());
    });
}

QString SearchField::text() const { return edit_->text(); }

void SearchField::setText(const QString& text) {
    // Skips setText when the text is unchanged, which leaves the editor's cursor where it was.
    if (edit_->text() != text) edit_->setText(text);
    showClearButton();
}

void SearchField::setPlaceholder(const QString& placeholder) { edit_->setPlaceholderText(placeholder); }

void SearchField::showClearButton() { clear_->setVisible(!edit_->text().isEmpty()); }

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    LP::fillRounded(painter, QRectF(rect()), 6, LP::C::field);
    LP::drawInsideOutline(painter, QRectF(rect()), 6, LP::C::edgeField);
}

}  // namespace lorvane

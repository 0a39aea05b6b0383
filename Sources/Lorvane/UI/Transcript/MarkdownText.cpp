/*
 * Shows Markdown as read-only, selectable rich text sized to its content. The constructor parses
 * GitHub-flavoured Markdown without HTML, removes image objects and sets the line height for every
 * block. Only http, https and mailto links are opened outside. heightForWidth lays the document
 * out at the requested width, and a resize asks for new geometry when the needed height differs
 * from the current one.
 */
#include "Lorvane/UI/Transcript/MarkdownText.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cmath>

namespace lorvane {

namespace {

// Image objects out of the parsed document: nothing is loaded for them, and
// Qt would draw a missing-image mark in their place.
void removeImages(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator fragment = block.begin(); !fragment.atEnd();) {
            const QTextFragment piece = fragment.fragment();
            // The iterator is advanced before any removal. After a removal the scan restarts from
            // the block's start, because removing text changes the block's fragments.
            ++fragment;
            if (!piece.isValid() || !piece.charFormat().isImageFormat()) continue;
            QTextCursor cursor(&document);
            cursor.setPosition(piece.position());
            cursor.setPosition(piece.position() + piece.length(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            fragment = block.begin();
        }
    }
}

void spaceLines(QTextDocument& document, qreal lineSpacing) {
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // LineDistanceHeight makes lineSpacing the distance between lines instead of a fixed line
    // height.
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
}

}  // namespace

MarkdownText::MarkdownText(const QString& markdown, const QFont& font, const QColor& colour, qreal lineSpacing,
                           QWidget* parent)
    : QTextBrowser(parent) {
    // Link clicks only emit anchorClicked; the handler below decides what opens.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, colour);
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    QTextDocument* text = document();
    text->setDocumentMargin(0);
    text->setDefaultFont(font);
    // MarkdownNoHTML keeps raw HTML in the source from being rendered as markup.
    text->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                QTextDocument::MarkdownNoHTML));
    removeImages(*text);
    spaceLines(*text, lineSpacing);

    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (opensExternally(url)) QDesktopServices::openUrl(url);
    });
}

QVariant MarkdownText::loadResource(int, const QUrl&) {
    // Counts every resource the document asks for and returns nothing, so no image or other
    // resource is loaded.
    ++resourceRequests_;
    return {};
}

bool MarkdownText::opensExternally(const QUrl& url) {
    // The scheme is compared in lower case, so HTTPS and Mailto match too.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

int MarkdownText::heightForWidth(int width) const {
    QTextDocument* text = document();
    // The document is laid out again only when the width changes.
    if (text->textWidth() != width) text->setTextWidth(width);
    return static_cast<int>(std::ceil(text->size().height()));
}

// The hint assumes a width of 480 px.
QSize MarkdownText::sizeHint() const { return {480, heightForWidth(480)}; }

// A zero minimum lets layouts shrink the widget freely, and heightForWidth supplies the real
// height.
QSize MarkdownText::minimumSizeHint() const { return {0, 0}; }

void MarkdownText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // After a resize the document is laid out at the viewport width. New geometry is requested
    // only if that height differs from the widget's current height.
    const int needed = heightForWidth(viewport()->width());
    if (needed != height()) updateGeometry();
}

}  // namespace lorvane

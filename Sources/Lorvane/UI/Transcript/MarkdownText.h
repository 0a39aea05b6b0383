#pragma once

#include <QColor>
#include <QFont>
#include <QTextBrowser>

namespace lorvane {

// A read-only Markdown text of a summary: emphasis, code and links styled,
// raw HTML shown as typed. It loads nothing: no image, file or web address
// is ever read, and images are left out. A click on an http, https or mailto
// link hands it to the desktop; any other link does nothing. As tall as its
// text at the width it is given; selectable.
class MarkdownText : public QTextBrowser {
    Q_OBJECT

public:
    MarkdownText(const QString& markdown, const QFont& font, const QColor& colour, qreal lineSpacing,
                 QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;
    // How many resources the document asked for (none is ever read).
    int resourceRequests() const { return resourceRequests_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Whether a click on this link would open it.
    static bool opensExternally(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int resourceRequests_ = 0;
};

}  // namespace lorvane

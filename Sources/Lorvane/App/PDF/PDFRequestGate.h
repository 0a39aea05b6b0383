#pragma once

#include <QSet>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <mutex>

namespace lorvane {

// Lets the PDF pages fetch nothing but their own page files: every request
// the profile's pages make (images, frames, scripts, fetches, navigations)
// is blocked unless it asks for one of the allowed file URLs. Data URLs never
// reach it.
class PDFRequestGate : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void allow(const QUrl& pageFile);
    void forbid(const QUrl& pageFile);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    std::mutex mutex_;
    QSet<QUrl> allowed_;
};

}  // namespace lorvane

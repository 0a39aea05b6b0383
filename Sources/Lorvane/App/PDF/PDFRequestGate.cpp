/*
 * Keeps the set of page-file URLs the PDF pages may fetch. allow and forbid change it under a
 * lock, and interceptRequest reads it under the same lock.
 */
#include "Lorvane/App/PDF/PDFRequestGate.h"

namespace lorvane {

void PDFRequestGate::allow(const QUrl& pageFile) {
    std::lock_guard lock(mutex_);
    allowed_.insert(pageFile);
}

void PDFRequestGate::forbid(const QUrl& pageFile) {
    std::lock_guard lock(mutex_);
    allowed_.remove(pageFile);
}

void PDFRequestGate::interceptRequest(QWebEngineUrlRequestInfo& info) {
    std::lock_guard lock(mutex_);
    // The fragment is stripped before the lookup, so a request for page.html#part matches an
    // allowed page.html.
    if (!allowed_.contains(info.requestUrl().adjusted(QUrl::RemoveFragment))) info.block(true);
}

}  // namespace lorvane

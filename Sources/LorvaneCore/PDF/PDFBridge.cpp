/*
 * Keeps one process-wide render handler behind a mutex and sends PDF requests to it on the main
 * queue. setRenderHandler replaces the handler, while isAvailable and each render read a copy
 * through currentHandler, so a handler removed during a render finishes from its copy. The
 * callback form of render wraps the caller's completion so that only the first outcome reaches it.
 * The future form turns that outcome into a promise.
 */
#include "LorvaneCore/PDF/PDFBridge.h"

#include "Platform/Concurrency/MainQueue.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lorvane {

namespace {

// Guards installedHandler; readers copy the handler out so that it runs without the lock held.
std::mutex handlerMutex;
PDFBridge::RenderHandler installedHandler;

PDFBridge::RenderHandler currentHandler() {
    std::lock_guard lock(handlerMutex);
    return installedHandler;
}

}  // namespace

PDFBridgeError::PDFBridgeError() : std::runtime_error("PDF собирается только при запущенном приложении") {}

void PDFBridge::setRenderHandler(RenderHandler handler) {
    std::lock_guard lock(handlerMutex);
    installedHandler = std::move(handler);
}

bool PDFBridge::isAvailable() { return static_cast<bool>(currentHandler()); }

void PDFBridge::render(const std::string& html, const std::filesystem::path& destination, Completion done) {
    // html and destination are captured by value because the closure runs later, after the
    // caller's references may be gone.
    platform::postToMain([html, destination, done = std::move(done)] {
        // The handler is looked up when the closure runs, not when render is called, so an install
        // or removal in between decides the outcome.
        const RenderHandler handler = currentHandler();
        if (!handler) {
            done(std::make_exception_ptr(PDFBridgeError()));
            return;
        }
        // The caller hears one outcome, even from a handler that reports and then throws.
        auto reported = std::make_shared<std::atomic<bool>>(false);
        // The flag is shared by every copy of `once`; exchange returns the earlier value, so only
        // the first report calls `done`.
        Completion once = [reported, done](std::exception_ptr error) {
            if (!reported->exchange(true)) done(error);
        };
        try {
            handler(html, destination, once);
        } catch (...) {
            // A handler that fails before it starts reports through the same path.
            once(std::current_exception());
        }
    });
}

std::future<void> PDFBridge::render(const std::string& html, const std::filesystem::path& destination) {
    // The promise sits behind a shared_ptr because std::function needs a copyable callable and a
    // promise is move-only.
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> result = promise->get_future();
    render(html, destination, [promise](std::exception_ptr error) {
        if (error)
            promise->set_exception(error);
        else
            promise->set_value();
    });
    return result;
}

}  // namespace lorvane

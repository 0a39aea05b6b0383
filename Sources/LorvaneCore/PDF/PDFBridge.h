#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>

namespace lorvane {

// The error of a PDF request that no running application can serve.
class PDFBridgeError : public std::runtime_error {
public:
    static constexpr const char* domain = "PDFBridge";
    static constexpr int noHandlerCode = 1;

    PDFBridgeError();
    int code() const noexcept { return noHandlerCode; }
};

// The seam through which engine code asks the running application for a PDF.
// The application installs a handler at launch; the command line never does,
// so there PDF is unavailable.
class PDFBridge {
public:
    // Reports the outcome of one render: null on success, else the error.
    using Completion = std::function<void(std::exception_ptr error)>;
    // Renders the HTML page into a PDF at the destination and then calls the
    // completion exactly once (from any thread). Runs on the main queue.
    using RenderHandler =
        std::function<void(const std::string& html, const std::filesystem::path& destination, Completion done)>;

    // Installs (or, with an empty function, removes) the handler; replaces any earlier one.
    static void setRenderHandler(RenderHandler handler);
    static bool isAvailable();

    // Hops to the main queue, hands the HTML and destination to the handler
    // there and reports its outcome unchanged; without a handler the outcome is
    // PDFBridgeError. `done` runs on the main queue or wherever the handler
    // reports from.
    static void render(const std::string& html, const std::filesystem::path& destination, Completion done);
    // The same for a caller off the main thread that waits: the future throws
    // the handler's error. Never wait on it from the main queue itself.
    static std::future<void> render(const std::string& html, const std::filesystem::path& destination);
};

}  // namespace lorvane

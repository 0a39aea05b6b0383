/*
 * Starts the windowed program, or passes the start to an instance already running. It first offers
 * the hand-off socket the recordings among the given files, or a bare reopen when there are none,
 * and ends with that outcome unless nobody is listening. Otherwise it checks for a display, builds
 * the QApplication with its process-wide settings and then listens on the socket itself. Only
 * after that does it create the delegate, launch it with the recordings and enter the event loop.
 */
#include "Lorvane/Shell/InterfaceStart.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtInterfaceLanguage.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/ProgramEntry.h"
#include "Lorvane/Shell/LorvaneAppDelegate.h"
#include "Lorvane/Shell/OpenHandoffReceiver.h"
#include "Lorvane/Shell/WebEngineStart.h"
#include "Lorvane/Tray/RecordingFiles.h"
#include "Lorvane/UI/Widgets/Look.h"
#include "LorvaneShare/HandoffClient.h"
#include "LorvaneShare/HandoffSocket.h"

#include <QApplication>
#include <QPointer>
#include <clocale>
#include <cstdlib>

namespace lorvane {

namespace {

// Any one of the three variables being set counts as a session; their values are not checked.
bool hasGraphicalSession() {
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

share::HandoffRequest requestFor(const std::vector<std::filesystem::path>& recordings) {
    // With no recordings, the running instance is asked only to bring its window back.
    if (recordings.empty()) return share::HandoffRequest::reopening();
    std::vector<std::string> paths;
    for (const auto& file : recordings) paths.push_back(file.string());
    return share::HandoffRequest::opening(std::move(paths));
}

// The exit status of a hand-off to the running instance.
int handOver(share::HandoffOutcome outcome) { return outcome == share::HandoffOutcome::accepted ? 0 : 1; }

}  // namespace

int startInterface(const std::vector<std::filesystem::path>& files) {
    const std::vector<std::filesystem::path> recordings = recordingsAmong(files);
    const std::filesystem::path socket = share::handoffSocketPath();
    const share::HandoffRequest request = requestFor(recordings);
    // Any outcome other than noListener ends this process, and only an accepted hand-off exits
    // with 0.
    if (const auto outcome = share::sendHandoff(socket, request); outcome != share::HandoffOutcome::noListener)
        endCommandPath(handOver(outcome));

    if (!hasGraphicalSession()) {
        // Qt would abort without a display to open.
        writeLine(stderr, "Окно открыть негде: нет графического сеанса.");
        endCommandPath(1);
    }

    // Static because QApplication keeps the argc reference and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "lorvane";
    static char* argv[] = {name, nullptr};
    prepareWebEngine();
    QApplication application(argc, argv);
    // Qt adopts the user's locale; numbers in files and logs keep the C form.
    std::setlocale(LC_NUMERIC, "C");
    // Closing the last window leaves the event loop running, so the program ends only through the
    // delegate's quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quarnesh.lorvane"));
    const std::shared_ptr<QtMainQueue> mainQueue = QtMainQueue::install();
    LP::applyLook(application);
    // Qt's own dialogs speak the interface language too.
    new QtInterfaceLanguage(Localizer::shared(), &application);

    // Null until the delegate is constructed, and nulled again when it is deleted, so the
    // receiver's callback drops requests in either case.
    QPointer<LorvaneAppDelegate> delegate;
    auto* receiver = new OpenHandoffReceiver([&delegate](const share::HandoffRequest& received) {
        if (delegate) delegate->handOff(received);
    });
    // Another instance took the socket after the first attempt, so the same request is sent to it
    // and this process ends with that outcome.
    if (receiver->listen(socket) == OpenHandoffReceiver::Start::anotherInstance)
        endCommandPath(handOver(share::sendHandoff(socket, request)));

    delegate = new LorvaneAppDelegate(AppDelegateServices::standard());
    delegate->launch(recordings);
    application.exec();
    endCommandPath(0);
}

}  // namespace lorvane

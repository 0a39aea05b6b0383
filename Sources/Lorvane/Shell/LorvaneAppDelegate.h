#pragma once

#include "Lorvane/Shell/AppDelegateServices.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneShare/HandoffMessage.h"
#include "Platform/UUID.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QVariant;
class QMainWindow;

namespace lorvane {

class AboutPanel;
class AppModel;
class MenuBarAgent;
class ProcessingQueue;
struct TranscriptRecord;

// Ties the windowed program together: starts the long-lived services in a
// fixed order, owns the processing queue, is the one observer of the queue,
// the post-processing queue and the bot (fanning their changes out to the
// model, the tray agent and the ready notice), takes opened files, guards
// quitting, builds the menu and the one window, applies the probe states,
// shows About and runs the export and send flows behind the model's actions.
// Lives on the GUI thread; every closure it hands out holds it weakly.
class LorvaneAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit LorvaneAppDelegate(AppDelegateServices services, QObject* parent = nullptr);
    ~LorvaneAppDelegate() override;

    // --- Life ---

    // The launch sequence, then the opened files, then the hand-offs that
    // arrived meanwhile, in their order.
    void launch(const std::vector<std::filesystem::path>& files = {});
    // A request of another start of the program: waits for the launch's end,
    // then opens the files or shows the window.
    void handOff(const share::HandoffRequest& request);
    // Queues the files as local items, in order; the window is not shown.
    void application(const std::vector<std::filesystem::path>& files);
    // Shows the window when none of the program's windows is visible.
    void reopen();
    // Every quit goes through here: with the queue's driver at work the user
    // is asked first. Saves the window's geometry, then ends the event loop.
    void requestQuit();

    // --- Menu actions ---

    void installMenu();
    void showAbout();
    void openSettings();
    void openFiles();
    void cancelAll();
    void exportAgain();
    // The menu item's data names the format by its raw value; anything else does nothing.
    void exportAs(const QVariant& data);

    // --- Window ---

    void showWindow();

    // --- Export and send ---

    void exportRecord(const TranscriptRecord& record, ExportFormat format);
    void exportRecords(const std::vector<TranscriptRecord>& records, ExportFormat format);
    void sendToTelegram(const TranscriptRecord& record, ExportFormat format);
    // The file name a record is saved under, without extension.
    static std::string fileNameBase(const TranscriptRecord& record);
    // The format of a file name's extension (Markdown for an unknown one).
    static ExportFormat format(const std::filesystem::path& file);

    // --- Observed changes ---

    void queueDidChange();
    // `recordID`: the finished item's record, if it has one.
    void queueDidFinishItem(const std::optional<platform::UUID>& recordID);
    void telegramBotDidChange();
    void postProcessingDidChange();

    QMainWindow* window() const;
    AppModel* model() const { return model_.get(); }
    MenuBarAgent* menuBar() const { return menuBar_.get(); }
    const std::shared_ptr<ProcessingQueue>& queue() const { return queue_; }

private:
    class Observer;
    struct BatchExport;

    std::string text(std::string_view russian, std::string_view english) const;
    std::string productName() const;
    void runLaunchSequence();
    void skipOnboardingForExistingInstall();
    std::unique_ptr<AppModel> makeModel();
    void saveWindowGeometry();
    void centreAndRestore(QMainWindow& window);
    void showFreshWindow();
    // With the window's model: reloads the list and collects `newRecord`
    // from it, when given. Then flushes when the queue is idle.
    void runReadyNotification(const std::optional<platform::UUID>& newRecord);
    void flushIfIdle();
    void updateAgent();
    void startLaunchProbe();
    void openScreenForProbe();
    void applyProbe(const std::string& value, const std::optional<std::string>& recordQuery);
    // Writes one file of a record: plain formats at once, PDF through the
    // page printer; `done` gets null or the error.
    void writeExport(const TranscriptRecord& record, ExportFormat format, const std::filesystem::path& file,
                     std::function<void(std::exception_ptr)> done);
    void exportNext(const std::shared_ptr<BatchExport>& batch);
    void finishBatch(const BatchExport& batch);
    void showSaveFailure(const std::string& description);
    void report(std::exception_ptr error, const std::filesystem::path& file);

    AppDelegateServices services_;
    QPointer<QMainWindow> window_;
    std::shared_ptr<ProcessingQueue> queue_;
    std::unique_ptr<MenuBarAgent> menuBar_;
    std::unique_ptr<AppModel> model_;
    std::shared_ptr<Observer> observer_;
    QPointer<AboutPanel> about_;
    bool launched_ = false;
    std::vector<share::HandoffRequest> pendingHandoffs_;
    // The onboarding skip's library read, waited for before the delegate goes.
    std::shared_future<void> onboardingRead_;
    // The records of every item finish seen, so that a record is new only once.
    std::set<platform::UUID> finishedRecords_;
};

}  // namespace lorvane

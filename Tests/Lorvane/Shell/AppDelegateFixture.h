#pragma once

#include "../App/Model/AppModelFixture.h"
#include "Lorvane/App/Desktop/DesktopNotifications.h"
#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/Shell/Dialogs.h"
#include "Lorvane/Shell/LorvaneAppDelegate.h"
#include "Lorvane/Tray/MenuBarAgent.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::testing {

// Answers the panels as scripted and notes every panel and alert.
class RecordingDialogs : public Dialogs {
public:
    struct Panel {
        std::string kind;  // "save", "folder", "files"
        std::string message;
        std::string detail;  // the proposed name, or the folder panel's accept label
    };
    struct Alert {
        std::string message;
        std::string informative;
    };

    void chooseSaveFile(const std::string& proposedName, const std::string& message,
                        std::function<void(std::optional<std::filesystem::path>)> done) override;
    void chooseFolder(const std::string& message, const std::string& acceptLabel,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
    void chooseFiles(const std::string& message, std::function<void(std::vector<std::filesystem::path>)> done) override;
    void showAlert(const std::string& message, const std::string& informative) override;
    bool confirm(const std::string& message, const std::string& informative, const std::string& acceptButton,
                 const std::string& rejectButton) override;

    std::optional<std::filesystem::path> chosenPath;
    std::vector<std::filesystem::path> chosenFiles;
    bool accepts = false;
    std::vector<Panel> panels;
    std::vector<Alert> alerts;
    std::vector<std::vector<std::string>> questions;  // message, informative, accept, reject
};

// Notes what the delegate asks of the tray agent, in one list with the other services.
class RecordingAgent : public MenuBarAgent {
public:
    explicit RecordingAgent(std::vector<std::string>& calls) : calls_(calls) {}
    void updateMark() override { calls_.push_back("agent.mark"); }
    void updatePanel() override { calls_.push_back("agent.panel"); }
    void updateDockTile() override { calls_.push_back("agent.tile"); }
    bool isPanelVisible() const override { return panelVisible; }
    void openForProbe(const std::string& value) override { calls_.push_back("agent.probe " + value); }
    bool panelVisible = false;

private:
    std::vector<std::string>& calls_;
};

// Notes each flush with the titles (source file names) collected by then.
class RecordingNotifier : public ReadyNotifier {
public:
    RecordingNotifier(Settings& settings, Localizer& localizer)
        : ReadyNotifier(settings, localizer, DesktopNotifications::sessionBus()) {}
    void flush() override;
    std::vector<std::vector<std::string>> flushes;
};

// The delegate over the application's stores in a temporary folder, a
// driverless queue, recorders for every service it starts and calls, a
// manual timer and a set environment.
class AppDelegateTest : public AppModelTest {
protected:
    AppDelegateTest();
    ~AppDelegateTest() override;

    LorvaneAppDelegate& delegate();
    AppDelegateServices services();
    // Runs the event loop until `condition` holds, however long that takes.
    void waitFor(const std::function<bool()>& condition);
    // Pumps the event loop for a moment, so queued calls run.
    void settle();

    std::vector<std::string> calls;
    std::map<std::string, std::string> environment;
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>(settings, localizer);
    RecordingAgent* agent = nullptr;
    bool makesAgent = true;
    std::vector<std::string> libraryFailure;  // non-empty: the onboarding read throws
    // The PDF printer: fails with this text, or writes "%PDF" when none.
    std::optional<std::string> pdfFailure;
    std::vector<std::filesystem::path> printed;
    // The bot's document upload: the file's content at send time, the caption.
    std::function<void(const std::filesystem::path&, const std::string&,
                       std::function<void(std::optional<TelegramError>)>)>
        sendDocument;
    std::vector<std::string> quits;
    ProcessingQueue::Driver queueDriver;  // none: a driverless queue
    std::shared_ptr<ProcessingQueue> delegateQueue;

private:
    std::unique_ptr<LorvaneAppDelegate> delegate_;
};

}  // namespace lorvane::testing

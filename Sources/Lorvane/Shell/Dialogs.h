#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;

namespace lorvane {

// The panels and alerts the application's flows show. Texts are UTF-8. The
// panels are free-standing and answer through their callback on the GUI
// thread (none, or an empty list, when cancelled); alerts are modal and
// return when closed. Tests put a recorder in its place.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A save panel with `proposedName` in its name field and `message` as its
    // title; no file types are imposed.
    virtual void chooseSaveFile(const std::string& proposedName, const std::string& message,
                                std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // A folder panel (folders may be made in it) whose accept button reads `acceptLabel`.
    virtual void chooseFolder(const std::string& message, const std::string& acceptLabel,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // An open panel for several files, no folders, no file types imposed.
    virtual void chooseFiles(const std::string& message,
                             std::function<void(std::vector<std::filesystem::path>)> done) = 0;
    // A warning with a message and an informative text.
    virtual void showAlert(const std::string& message, const std::string& informative) = 0;
    // A warning with an accepting and a rejecting button: true when accepted.
    virtual bool confirm(const std::string& message, const std::string& informative, const std::string& acceptButton,
                         const std::string& rejectButton) = 0;
};

// Qt's own file dialogs (not the desktop's) and message boxes.
std::shared_ptr<Dialogs> makeQtDialogs();

// Widens an alert so that its texts read in one line, or two when longer, as
// desktop alerts do; left alone, Qt sizes a box by its first line and wraps a
// longer question into a narrow column. Call once its texts are set.
void fitAlertToText(QMessageBox& box);

}  // namespace lorvane

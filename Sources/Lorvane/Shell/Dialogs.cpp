/*
 * Implements the Dialogs seam with Qt's own widgets. The three file panels come from one helper as
 * parentless, non-native dialogs that delete themselves. Each is shown with open(), so the call
 * returns at once, and it answers once through a handler on its finished signal that turns the
 * selected QStrings into paths. The two alerts instead run a QMessageBox on the stack with exec()
 * and return only when it closes. fitAlertToText widens both text labels of a message box from
 * their measured text width, so a warning reads in one or two lines.
 */
#include "Lorvane/Shell/Dialogs.h"

#include "Lorvane/App/Model/QtText.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace lorvane {

namespace {

// toStdString yields UTF-8, so the path is built from the same encoding the seam's texts use.
std::filesystem::path pathOf(const QString& file) { return std::filesystem::path(file.toStdString()); }

// A non-native dialog that deletes itself when closed.
QFileDialog* makeFileDialog(const std::string& message) {
    // Without a parent the panel is a free-standing window; the WA_DeleteOnClose set below frees
    // it once it finishes.
    auto* dialog = new QFileDialog(nullptr, qtText(message));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

class QtDialogs : public Dialogs {
public:
    // The message fills both the title and the LookIn label, and the proposed name is preselected
    // in the name field.
    void chooseSaveFile(const std::string& proposedName, const std::string& message,
                        std::function<void(std::optional<std::filesystem::path>)> done) override {
        QFileDialog* dialog = makeFileDialog(message);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setLabelText(QFileDialog::LookIn, qtText(message));
        dialog->selectFile(qtText(proposedName));
        openWithSingleAnswer(dialog, std::move(done));
    }

    void chooseFolder(const std::string& message, const std::string& acceptLabel,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        QFileDialog* dialog = makeFileDialog(message);
        // ShowDirsOnly hides plain files, so only folders can be picked.
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setLabelText(QFileDialog::Accept, qtText(acceptLabel));
        openWithSingleAnswer(dialog, std::move(done));
    }

    void chooseFiles(const std::string& message,
                     std::function<void(std::vector<std::filesystem::path>)> done) override {
        QFileDialog* dialog = makeFileDialog(message);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        // The dialog is the connection's context, so the handler goes with it. done runs once per
        // finish and always gets a vector: a cancelled panel answers an empty list.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            std::vector<std::filesystem::path> files;
            if (result == QDialog::Accepted)
                for (const QString& file : dialog->selectedFiles()) files.push_back(pathOf(file));
            done(std::move(files));
        });
        dialog->open();
    }

    // Blocks in a local event loop until dismissed. The message is used both as the window title
    // and as the main text.
    void showAlert(const std::string& message, const std::string& informative) override {
        QMessageBox box(QMessageBox::Warning, qtText(message), qtText(message), QMessageBox::Ok);
        box.setInformativeText(qtText(informative));
        fitAlertToText(box);
        box.exec();
    }

    bool confirm(const std::string& message, const std::string& informative, const std::string& acceptButton,
                 const std::string& rejectButton) override {
        QMessageBox box(QMessageBox::Warning, qtText(message), qtText(message));
        box.setInformativeText(qtText(informative));
        QPushButton* accept = box.addButton(qtText(acceptButton), QMessageBox::AcceptRole);
        QPushButton* reject = box.addButton(qtText(rejectButton), QMessageBox::RejectRole);
        // With reject as both the default and the escape button, Return, Escape or closing the box
        // all reject; only a click on the accept button returns true.
        box.setDefaultButton(reject);
        box.setEscapeButton(reject);
        fitAlertToText(box);
        box.exec();
        return box.clickedButton() == accept;
    }

private:
    // Only the first selected file is answered. An accepted panel whose selection is empty still
    // answers nullopt, the same as cancelling.
    static void openWithSingleAnswer(QFileDialog* dialog,
                                     std::function<void(std::optional<std::filesystem::path>)> done) {
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty())
                done(pathOf(files.front()));
            else
                done(std::nullopt);
        });
        dialog->open();
    }
};

}  // namespace

std::shared_ptr<Dialogs> makeQtDialogs() { return std::make_shared<QtDialogs>(); }

// Measures each label's whole text as one line in its own font, takes the wider and gives both
// labels that minimum width. For example, 300 px stays 300, 900 px becomes 540 (six tenths), and
// 1000 px gives 600, which is held to 560. A label not found under its Qt object name is skipped;
// with neither found, the width is 0.
void fitAlertToText(QMessageBox& box) {
    // A line of text no wider than this reads at a glance; two lines of a
    // longer text get half its width each, with room for a word that does not
    // fit at the break, and a very long text is held to the widest alert.
    constexpr int longestLine = 420;
    constexpr int widestAlert = 560;
    QLabel* labels[] = {box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")),
                        box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))};
    int textWidth = 0;
    for (const QLabel* label : labels)
        if (label) textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(label->text()));
    const int width = textWidth <= longestLine ? textWidth : std::min(textWidth * 6 / 10, widestAlert);
    for (QLabel* label : labels)
        if (label) label->setMinimumWidth(width);
}

}  // namespace lorvane

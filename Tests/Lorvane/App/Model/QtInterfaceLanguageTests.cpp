/*
 * Checks that a live QtInterfaceLanguage makes Qt's own widget texts follow the Localizer's
 * language: file dialog labels, standard button titles and the messages QFileDialog translates.
 * Destroying it returns them to Qt's English. DialogTexts reads from newly built widgets each
 * time, so each reading reflects the translation in force at that moment.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtInterfaceLanguage.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <optional>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// What the save dialog and the overwrite question show, read from fresh widgets.
struct DialogTexts {
    QString fileName, fileType, lookIn, save, cancel, overwrite;

    // Qt's own dialog is requested rather than the platform's, and save mode makes the Accept
    // label the save button. The overwrite text goes through QFileDialog::tr with a file name
    // filled in.
    static DialogTexts read() {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        return {dialog.labelText(QFileDialog::FileName),
                dialog.labelText(QFileDialog::FileType),
                dialog.labelText(QFileDialog::LookIn),
                dialog.labelText(QFileDialog::Accept),
                buttons.button(QDialogButtonBox::Cancel)->text(),
                QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg("old.pdf")};
    }
};

TEST(QtInterfaceLanguage, QtsOwnDialogsFollowTheInterfaceLanguage) {
    testing::TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};
    Localizer localizer(settings);
    localizer.setLanguage(InterfaceLanguage::english);
    const DialogTexts english = DialogTexts::read();
    EXPECT_EQ(english.fileName, "File &name:");
    EXPECT_EQ(english.cancel, "Cancel");

    // The object is held in an optional so the test can end its lifetime midway with reset while
    // the localizer lives on.
    std::optional<QtInterfaceLanguage> language;
    language.emplace(localizer);

    localizer.setLanguage(InterfaceLanguage::russian);
    const DialogTexts russian = DialogTexts::read();
    EXPECT_EQ(russian.fileName.toStdString(), "&Имя файла:");
    EXPECT_EQ(russian.fileType.toStdString(), "Типы файлов:");
    EXPECT_EQ(russian.lookIn.toStdString(), "Перейти к:");
    EXPECT_EQ(russian.save.toStdString(), "&Сохранить");
    EXPECT_EQ(russian.cancel.toStdString(), "Отмена");
    EXPECT_EQ(russian.overwrite.toStdString(), "old.pdf уже существует.\nЗаменить его?");

    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(DialogTexts::read().fileName, english.fileName);

    // Gone, it leaves Qt's texts as they were.
    localizer.setLanguage(InterfaceLanguage::russian);
    // The localizer is still Russian here, yet the file name label reads English once the object
    // is destroyed.
    language.reset();
    EXPECT_EQ(DialogTexts::read().fileName, english.fileName);
}

}  // namespace
}  // namespace lorvane

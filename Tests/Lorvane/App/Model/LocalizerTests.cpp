/*
 * Exercises Localizer over Settings backed by UserDefaults and a SecretStore in a temporary
 * folder. It starts from the stored interface language, and text returns the Russian or the
 * English half of each pair. setLanguage stores the setting before it emits languageChanged and
 * then lorvaneLanguageDidChange. The last test shows that platform error descriptions follow the
 * same switch.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/PosixError.h"
#include "Platform/LocalizedDescription.h"
#include "Support/TestEnvironment.h"

#include <QLabel>
#include <QSignalSpy>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Members are built in declaration order, so the folder exists before the defaults and the secret
// file placed inside it, and Settings is built last over both.
class LocalizerTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};

    // Returns the raw bytes of the defaults file, so a test can prove that a repeated write left
    // the file untouched.
    std::string storedFile() const { return testing::readFile(defaults.fileFor(defaults.domain())); }
};

// A missing value, an unknown code and a value of the wrong type all fall back to Russian; only
// the string en selects English.
TEST_F(LocalizerTest, StartsFromTheStoredLanguageAndPicksThatHalfOfEachPair) {
    const struct {
        std::optional<platform::DefaultsValue> stored;
        InterfaceLanguage expected;
    } cases[] = {
        {std::nullopt, InterfaceLanguage::russian},
        {platform::DefaultsValue(std::string("de")), InterfaceLanguage::russian},
        {platform::DefaultsValue(int64_t(5)), InterfaceLanguage::russian},
        {platform::DefaultsValue(std::string("en")), InterfaceLanguage::english},
    };
    // All cases share one fixture, so each round overwrites or removes the key before it builds a
    // fresh Localizer to read it.
    for (const auto& entry : cases) {
        if (entry.stored)
            defaults.set("interfaceLanguage", *entry.stored);
        else
            defaults.remove("interfaceLanguage");
        Localizer localizer(settings);
        EXPECT_EQ(localizer.language(), entry.expected);
        EXPECT_EQ(localizer.text("Файл", "File"),
                  entry.expected == InterfaceLanguage::english ? QString("File") : QString("Файл"));
    }
}

// Both handlers read the setting inside the slot, so the recorded en or ru proves the value was
// already stored when each signal fired, and the order shows that languageChanged comes first.
TEST_F(LocalizerTest, AChangeIsStoredBeforeItsSignalsAndAnEqualWriteDoesNothing) {
    Localizer localizer(settings);
    std::vector<std::string> heard;
    QObject::connect(&localizer, &Localizer::languageChanged,
                     [&] { heard.push_back("changed " + std::string(rawValue(settings.interfaceLanguage()))); });
    QObject::connect(&localizer, &Localizer::lorvaneLanguageDidChange,
                     [&] { heard.push_back("did change " + std::string(rawValue(settings.interfaceLanguage()))); });

    localizer.setLanguage(InterfaceLanguage::english);
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(heard, (std::vector<std::string>{"changed en", "did change en", "changed ru", "did change ru"}));

    heard.clear();
    const std::string before = storedFile();
    // Russian is already current here, so this write must neither signal nor rewrite the file.
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(storedFile(), before);
}

// The lambda runs inside setLanguage, because both objects live on the calling thread, so the
// label text can be checked on the very next line.
TEST_F(LocalizerTest, EachChangeSignalsOnceAndALabelFollowsItAtOnce) {
    Localizer localizer(settings);
    QLabel label(localizer.text("Настройки", "Settings"));
    QObject::connect(&localizer, &Localizer::languageChanged,
                     [&] { label.setText(localizer.text("Настройки", "Settings")); });
    QSignalSpy changed(&localizer, &Localizer::languageChanged);
    QSignalSpy didChange(&localizer, &Localizer::lorvaneLanguageDidChange);

    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(label.text(), QStringLiteral("Settings"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(didChange.count(), 1);
    EXPECT_NE(storedFile().find("\"en\""), std::string::npos);

    // The repeated English write adds no signals, so only the Russian switch moves both counts
    // from one to two.
    localizer.setLanguage(InterfaceLanguage::english);
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(label.text(), QStringLiteral("Настройки"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(didChange.count(), 2);
    EXPECT_NE(storedFile().find("\"ru\""), std::string::npos);
}

TEST_F(LocalizerTest, PlatformErrorsFollowTheLanguageChange) {
    Localizer localizer(settings);
    const platform::PosixError missing(ENOENT);
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(platform::localizedDescription(missing), missing.what());
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(platform::localizedDescription(missing),
              "Не удалось завершить операцию. (Ошибка POSIX 2 — Нет такого файла или каталога)");
    // setDescriptionLanguage is a free function whose effect outlives the localizer, so English is
    // restored for the tests that follow.
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
}

}  // namespace
}  // namespace lorvane

/*
 * Tests how Localizer reads the interface language from Settings and writes it back. The fixture
 * keeps both defaults and secrets in a temporary folder, so each test starts with an empty store.
 * storedFile reads the raw defaults file, which shows whether a write happened at all.
 * Localizer::text takes a Russian and an English string and returns the one for the current
 * language.
 */
#include "Lorvane/UI/Localizer.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <QSignalSpy>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

class LocalizerTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};

    // Returns the whole defaults file so a test can compare it before and after a call.
    std::string storedFile() const { return testing::readFile(defaults.fileFor(defaults.domain())); }
};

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
    // Only the stored string "en" selects English; a missing key, an unknown code and a value of
    // the wrong type all fall back to Russian.
    for (const auto& entry : cases) {
        if (entry.stored)
            defaults.set("interfaceLanguage", *entry.stored);
        else
            defaults.remove("interfaceLanguage");
        // A fresh Localizer for each case, since each case checks the language it starts from
        // after the stored value is changed.
        Localizer localizer(settings);
        EXPECT_EQ(localizer.language(), entry.expected);
        EXPECT_EQ(localizer.text("Файл", "File"),
                  entry.expected == InterfaceLanguage::english ? QString("File") : QString("Файл"));
    }
}

TEST_F(LocalizerTest, AChangeIsStoredBeforeItsSignalsAndAnEqualWriteDoesNothing) {
    Localizer localizer(settings);
    std::vector<std::string> heard;
    QObject::connect(&localizer, &Localizer::languageChanged,
                     [&] { heard.push_back("changed " + std::string(rawValue(settings.interfaceLanguage()))); });
    QObject::connect(&localizer, &Localizer::lorvaneLanguageDidChange,
                     [&] { heard.push_back("did change " + std::string(rawValue(settings.interfaceLanguage()))); });

    localizer.setLanguage(InterfaceLanguage::english);
    localizer.setLanguage(InterfaceLanguage::russian);
    // For each change, languageChanged fires before lorvaneLanguageDidChange, and both already see
    // the new stored value.
    EXPECT_EQ(heard, (std::vector<std::string>{"changed en", "did change en", "changed ru", "did change ru"}));

    heard.clear();
    const std::string before = storedFile();
    // Setting the current language again must neither signal nor rewrite the file.
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(storedFile(), before);
}

}  // namespace
}  // namespace lorvane

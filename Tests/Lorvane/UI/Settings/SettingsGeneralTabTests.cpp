/*
 * Tests the general settings tab by driving its widgets with clicks, key presses and the
 * localizer, then reading results back from the settings object, the defaults file and the secrets
 * file. The fixture supplies settings, defaults, folder, localizer, notifier and model, and
 * makeTab builds a shown tab over them. The helpers here turn the defaults file into JSON, an
 * inode and a list of changed keys. With these a test can prove that a control wrote exactly its
 * own key, or nothing at all. Texts are gathered from every child widget, so a language switch can
 * be checked across the whole tab.
 */
#include "../Widgets/PixelChecks.h"
#include "Lorvane/UI/Settings/LanguageModelKeyBlock.h"
#include "Lorvane/UI/Settings/SettingsGeneralTab.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Settings/LLMPreset.h"
#include "SettingsTabsFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

using lorvane::testing::click;

namespace lorvane::testing {
namespace {

// Twelve bullet characters: the key field's placeholder once a key is stored. The tests compare
// against this rather than against the key itself.
const QString twelveBullets(12, QChar(0x2022));

// Toggles a row through its switch control, the same path a user takes, so the tab's own handler
// runs.
void flip(LPSwitchRow* row) { click(row->switchControl()); }

// Clicks the segment of a two-option picker: the first or the second half.
void choose(LPSegmented* picker, int segment) {
    // Aims at the centre of a half. For a width of 200, segment 0 gives x = 50 and segment 1 gives
    // 150; y is the vertical middle.
    const int x = picker->width() / 4 + segment * picker->width() / 2;
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(x, picker->height() / 2));
}

// Adds defaults-file and secrets-file readers to the shared settings fixture so that tests can see
// what, if anything, a step wrote.
class GeneralTabTest : public SettingsTabsTest {
protected:
    // Defaults file the settings write, as the fixture's defaults store names it.
    std::filesystem::path defaultsFile() const { return defaults.fileFor("com.quarnesh.lorvane"); }

    // The stored defaults as the file holds them (an empty object before the first write).
    nlohmann::json storedDefaults() const {
        // A missing file reads as an empty object, so a first write shows up in changedKeys as
        // added keys.
        if (!std::filesystem::exists(defaultsFile())) return nlohmann::json::object();
        return nlohmann::json::parse(readFile(defaultsFile()));
    }

    // Returns 0 when stat fails, as it does for a missing file. Every write renames a new file
    // into place, so an unchanged inode means no write happened, even when the bytes match.
    ino_t defaultsInode() const {
        struct stat status {};
        return ::stat(defaultsFile().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    // Reads the key straight from secrets.dat in the fixture folder, bypassing the tab; the tests
    // take nullopt as no key saved.
    std::optional<std::string> storedKey() const { return SecretStore(folder / "secrets.dat").read("llm-api-key"); }

    // The keys whose stored values differ between two reads of the file.
    static std::vector<std::string> changedKeys(const nlohmann::json& before, const nlohmann::json& after) {
        // The first loop catches added or altered values and the second catches removed keys, so
        // after's keys come first. Example: before {a:1}, after {a:2,b:0} gives [a, b].
        std::vector<std::string> keys;
        for (const auto& [key, value] : after.items())
            if (!before.contains(key) || before[key] != value) keys.push_back(key);
        for (const auto& [key, value] : before.items())
            if (!after.contains(key)) keys.push_back(key);
        return keys;
    }

    // Every text the tab shows, captions, switch titles and button titles included.
    static QStringList shownTexts(QWidget& tab) {
        QStringList texts;
        // Placeholders are included too, so texts such as the empty key field's hint are covered.
        for (auto* text : tab.findChildren<LPText*>()) texts << text->text();
        for (auto* label : tab.findChildren<QLabel*>()) texts << label->text();
        for (auto* button : tab.findChildren<QAbstractButton*>()) texts << button->text();
        for (auto* field : tab.findChildren<LPTextField*>()) texts << field->placeholderText();
        return texts;
    }
};

// A value is stored first so the defaults file exists; making the tab must then keep its inode and
// bytes, and must not create secrets.dat.
TEST_F(GeneralTabTest, MakingTheTabWritesNothingAndEachSwitchWritesOnlyItsOwnKey) {
    // Something stored already: any write renames a new file into place.
    settings.setLLMModel("kept-model");
    const std::string bytes = readFile(defaultsFile());
    const ino_t inode = defaultsInode();
    auto tab = makeTab<SettingsGeneralTab>();
    EXPECT_EQ(defaultsInode(), inode);
    EXPECT_EQ(readFile(defaultsFile()), bytes);
    EXPECT_FALSE(std::filesystem::exists(folder / "secrets.dat"));

    struct Case {
        const char* key;
        LPSwitchRow* row;
    };
    // Each switch is flipped once from its starting value. The four checks after the loop
    // therefore also pin the starting values: copies deleted, notifications off, summary on, model
    // off.
    const Case cases[] = {
        {"deleteTemporaryCopies", tab->deleteCopiesSwitch()},
        {"notifyWhenReady", tab->notifySwitch()},
        {"llmSummarize", tab->summarySwitch()},
        {"llmEnabled", tab->languageModelSwitch()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.key);
        const nlohmann::json before = storedDefaults();
        const bool wasOn = each.row->isOn();
        flip(each.row);
        const nlohmann::json after = storedDefaults();
        EXPECT_EQ(changedKeys(before, after), std::vector<std::string>{each.key});
        // Defaults to wasOn, so a key missing from the file fails this check instead of throwing.
        EXPECT_EQ(after.value(each.key, wasOn), !wasOn);
    }
    EXPECT_FALSE(settings.deleteTemporaryCopies());
    EXPECT_TRUE(settings.notifyWhenReady());
    EXPECT_FALSE(settings.llmSummarize());
    EXPECT_TRUE(settings.llmEnabled());
}

// The fixture's notifier counts permission requests: only switching notifications on asks, and it
// asks on each such switch.
TEST_F(GeneralTabTest, TurningNotificationsOnAsksForPermissionEveryTime) {
    auto tab = makeTab<SettingsGeneralTab>();
    flip(tab->notifySwitch());
    EXPECT_EQ(notifier->permissionRequests, 1);
    flip(tab->notifySwitch());
    EXPECT_FALSE(settings.notifyWhenReady());
    EXPECT_EQ(notifier->permissionRequests, 1) << "turning it off asks nothing";
    flip(tab->notifySwitch());
    EXPECT_TRUE(settings.notifyWhenReady());
    EXPECT_EQ(notifier->permissionRequests, 2);
}

TEST_F(GeneralTabTest, TheLanguageChoiceSwitchesEveryTextAndTheShownOneDoesNothing) {
    auto tab = makeTab<SettingsGeneralTab>();
    // The tab starts with Russian texts in this fixture; the list is kept so it can be compared
    // whole after switching back.
    const QStringList russian = shownTexts(*tab);
    EXPECT_TRUE(russian.contains("ЯЗЫК ИНТЕРФЕЙСА"));
    EXPECT_TRUE(russian.contains("Ollama (локально)"));
    QSignalSpy posted(&localizer, &Localizer::lorvaneLanguageDidChange);

    // The language shown: nothing is stored or posted.
    const ino_t inode = defaultsInode();
    // Segment 0 is the language already shown, so nothing may be posted and the defaults file
    // keeps its inode.
    choose(tab->languagePicker(), 0);
    EXPECT_EQ(posted.count(), 0);
    EXPECT_EQ(defaultsInode(), inode);

    // Segment 1 is English: it sets the localizer and the stored setting, and posts exactly one
    // change.
    choose(tab->languagePicker(), 1);
    EXPECT_EQ(localizer.language(), InterfaceLanguage::english);
    EXPECT_EQ(settings.interfaceLanguage(), InterfaceLanguage::english);
    EXPECT_EQ(posted.count(), 1);
    const QStringList english = shownTexts(*tab);
    for (const char* text :
         {"INTERFACE LANGUAGE", "SOURCE RECORDINGS", "Notify me when the text is ready", "Configure…",
          "Build a summary after every transcription", "Ollama (local)", "LM Studio (local)", "Endpoint", "Key", "Save",
          "not set", "Kept in an encrypted file in the app’s data folder, not in the settings file."})
        EXPECT_TRUE(english.contains(text)) << text;
    // The character class covers the Cyrillic letters plus Ё and ё, which lie outside the А–я
    // range; no Russian text may remain.
    for (const QString& text : english)
        EXPECT_FALSE(text.contains(QRegularExpression("[А-Яа-яЁё]"))) << text.toStdString();
    EXPECT_EQ(tab->languagePicker()->selection().value<InterfaceLanguage>(), InterfaceLanguage::english);

    // A switch made elsewhere moves the picker too.
    localizer.setLanguage(InterfaceLanguage::russian);
    // Switching through the localizer rather than the picker must restore exactly the first
    // Russian texts, in the same order, and move the picker.
    EXPECT_EQ(shownTexts(*tab), russian);
    EXPECT_EQ(tab->languagePicker()->selection().value<InterfaceLanguage>(), InterfaceLanguage::russian);
}

TEST_F(GeneralTabTest, ConfigureLeadsToTheRecognitionTab) {
    auto tab = makeTab<SettingsGeneralTab>();
    click(tab->configureButton());
    EXPECT_EQ(model->settingsTab(), SettingsTab::recognition);
}

// The key, local endpoint and local model are set first so the test can show that a preset leaves
// them alone.
TEST_F(GeneralTabTest, APresetFillsBothFieldsAndStoresThemLeavingTheRestAlone) {
    settings.setLLMAPIKey("sk-kept");
    settings.setLocalLLMEndpoint("http://127.0.0.1:9/v1/chat/completions");
    settings.setLocalLLMModel("mine");
    auto tab = makeTab<SettingsGeneralTab>();
    QStringList titles;
    for (QAbstractButton* button : tab->presetButtons()) titles << button->text();
    EXPECT_EQ(titles, QStringList({"DeepSeek", "OpenAI", "Groq", "Ollama (локально)", "LM Studio (локально)"}));

    const LLMBackendChoice backend = settings.defaultLLMBackend();
    // Index 3 is the fourth title, the first local one. It fills and stores the general endpoint
    // and model, but leaves llmEnabled, the key, the local values and the backend unchanged.
    click(tab->presetButtons()[3]);
    EXPECT_EQ(tab->endpointField()->text(), "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(tab->modelField()->text(), "qwen3:8b");
    EXPECT_EQ(settings.llmEndpoint(), "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(settings.llmModel(), "qwen3:8b");
    EXPECT_FALSE(settings.llmEnabled());
    EXPECT_EQ(storedKey(), "sk-kept");
    EXPECT_EQ(settings.localLLMEndpoint(), "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(settings.localLLMModel(), "mine");
    EXPECT_EQ(settings.defaultLLMBackend(), backend);

    click(tab->presetButtons()[1]);
    // The endpoint is compared against the preset's own constant rather than a literal.
    EXPECT_EQ(settings.llmEndpoint(), LLMPreset::openAI.endpoint);
    EXPECT_EQ(settings.llmModel(), "gpt-4.1-mini");
}

TEST_F(GeneralTabTest, TheFieldsStoreEveryTextAsTyped) {
    auto tab = makeTab<SettingsGeneralTab>();
    EXPECT_EQ(tab->endpointField()->text().toStdString(), settings.llmEndpoint());
    EXPECT_EQ(tab->modelField()->text(), "deepseek-chat");

    // Read after the tab's own handler, which was connected first.
    std::vector<std::string> stored;
    // Qt calls slots in connection order, so this lambda runs after the tab's handler and sees the
    // value it stored. Clearing and then typing "h:/" gives one change per step: "", "h", "h:",
    // "h:/".
    QObject::connect(tab->endpointField(), &QLineEdit::textChanged, [&] { stored.push_back(settings.llmEndpoint()); });
    tab->endpointField()->clear();
    QTest::keyClicks(tab->endpointField(), "h:/");
    EXPECT_EQ(stored, (std::vector<std::string>{"", "h", "h:", "h:/"}));
    tab->endpointField()->clear();
    EXPECT_EQ(settings.llmEndpoint(), "");

    // Nothing is trimmed or checked.
    const std::string texts[] = {"   ", "no scheme at all", std::string(2000, 'x'), "tab\there", " model "};
    for (const std::string& text : texts) {
        tab->endpointField()->setText(QString::fromStdString(text));
        tab->modelField()->setText(QString::fromStdString(text));
        EXPECT_EQ(settings.llmEndpoint(), text);
        EXPECT_EQ(settings.llmModel(), text);
    }

    // Return stores the field's text again, even when the stored value differs.
    settings.setLLMModel("changed elsewhere");
    // Return stores the field's current text, " model " left by the last loop pass, over the value
    // set elsewhere.
    QTest::keyClick(tab->modelField(), Qt::Key_Return);
    EXPECT_EQ(settings.llmModel(), " model ");
}

TEST_F(GeneralTabTest, TheKeyIsSavedThroughItsButtonOnly) {
    auto tab = makeTab<SettingsGeneralTab>();
    LanguageModelKeyBlock* key = tab->keyBlock();
    EXPECT_EQ(key->field()->placeholderText(), "не задан");
    EXPECT_EQ(key->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->saveButton()->text(), "Сохранить");
    // The save button starts disabled while the key field is empty.
    EXPECT_FALSE(key->saveButton()->isEnabled());

    QTest::keyClicks(key->field(), "sk-new");
    // Return in the key field must not save; only the button writes the secrets file.
    QTest::keyClick(key->field(), Qt::Key_Return);
    EXPECT_EQ(storedKey(), std::nullopt) << "Return saves nothing";
    click(key->saveButton());
    EXPECT_EQ(storedKey(), "sk-new");
    EXPECT_TRUE(key->field()->text().isEmpty());
    // After a save the field is cleared and the placeholder turns to bullets, so the stored key is
    // never echoed back.
    EXPECT_EQ(key->field()->placeholderText(), twelveBullets);
    EXPECT_EQ(key->saveButton()->text(), "Сохранён");
    EXPECT_FALSE(key->saveButton()->isEnabled());

    // One typed character enables it, still "Saved"; one space is a key like any other.
    QTest::keyClicks(key->field(), " ");
    // Any typed character, even a single space, re-enables the button without changing its title.
    EXPECT_TRUE(key->saveButton()->isEnabled());
    // A language change retitles the button but keeps its saved state.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(key->saveButton()->text(), "Saved");
    click(key->saveButton());
    EXPECT_EQ(storedKey(), " ");

    // A new appearance of the tab starts over.
    auto again = makeTab<SettingsGeneralTab>();
    // A fresh tab resets the title to "Save"; the bullets show because a key is stored, while the
    // field stays empty.
    EXPECT_EQ(again->keyBlock()->saveButton()->text(), "Save");
    EXPECT_EQ(again->keyBlock()->field()->placeholderText(), twelveBullets);
    EXPECT_TRUE(again->keyBlock()->field()->text().isEmpty()) << "the stored key is never shown";
}

TEST_F(GeneralTabTest, AKeyTheSecretsFileCannotTakeShowsTheErrorAndIsKeptForAnotherTry) {
    // An earlier key is stored so the later failure can be told apart from a first save.
    settings.setLLMAPIKey("sk-old");
    auto tab = makeTab<SettingsGeneralTab>();
    LanguageModelKeyBlock* key = tab->keyBlock();
    QTest::keyClicks(key->field(), "sk-first");
    click(key->saveButton());
    ASSERT_EQ(key->saveButton()->text(), "Сохранён");

    std::filesystem::remove(folder / "secrets.dat");
    // A directory in place of secrets.dat makes the next write fail.
    std::filesystem::create_directory(folder / "secrets.dat");
    // Two blanks, "sk-", 10000 letters and two blanks: 10007 characters that must be kept and
    // later stored unchanged.
    const std::string typed = "  sk-" + std::string(10000, 'k') + "  ";
    key->field()->setText(QString::fromStdString(typed));
    click(key->saveButton());
    EXPECT_TRUE(key->errorLine()->isVisible());
    EXPECT_EQ(key->errorLine()->text(), "Не удалось записать файл секретов — ключ не сохранён.");
    // The error line must be drawn in the palette's error colour, within the tolerance that near
    // allows.
    EXPECT_TRUE(near(key->errorLine()->textColour(), LP::C::error));
    EXPECT_EQ(key->field()->text().toStdString(), typed);
    EXPECT_EQ(key->saveButton()->text(), "Сохранить") << "never Saved after a failed write";
    EXPECT_TRUE(key->saveButton()->isEnabled());
    // Both the error line and the button title follow the interface language while the error
    // stands.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(key->errorLine()->text(), "Couldn’t write the secrets file — the key isn’t saved.");
    EXPECT_EQ(key->saveButton()->text(), "Save");

    // The next save that is written takes the line away; the key goes in as typed, blanks and all.
    std::filesystem::remove(folder / "secrets.dat");
    click(key->saveButton());
    EXPECT_FALSE(key->errorLine()->isVisible());
    EXPECT_EQ(storedKey(), typed);
    EXPECT_EQ(key->saveButton()->text(), "Saved");
}

// The language model switch starts off here, and still no preset, field or save button is disabled
// or made read-only.
TEST_F(GeneralTabTest, WithTheLanguageModelOffEverythingStaysEditable) {
    auto tab = makeTab<SettingsGeneralTab>();
    ASSERT_FALSE(tab->languageModelSwitch()->isOn());
    for (QAbstractButton* preset : tab->presetButtons()) EXPECT_TRUE(preset->isEnabled());
    for (LPTextField* field : {tab->endpointField(), tab->modelField(), tab->keyBlock()->field()}) {
        EXPECT_TRUE(field->isEnabled());
        EXPECT_FALSE(field->isReadOnly());
    }
    QTest::keyClicks(tab->keyBlock()->field(), "k");
    EXPECT_TRUE(tab->keyBlock()->saveButton()->isEnabled());
}

}  // namespace
}  // namespace lorvane::testing

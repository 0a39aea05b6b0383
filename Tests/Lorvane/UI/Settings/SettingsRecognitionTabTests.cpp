/*
 * Tests the recognition settings tab. Opening it reads values without writing, each control writes
 * only its own key and only on a real change, the speaker section follows its switch, and every
 * text and menu entry follows the interface language. The fixture constructor first stores a known
 * value for every control, so the defaults file exists and stored() can snapshot its inode and
 * bytes. Tests compare these snapshots, or the parsed JSON, before and after a step. One test
 * swaps in a counting size lookup to check when the speaker-models note asks for its size, and how
 * often.
 */
#include "Lorvane/UI/Settings/SettingsRecognitionTab.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "SettingsTabsFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// The defaults file as a write would leave it: every write renames a new file
// into place, so an untouched file keeps its inode as well as its bytes.
struct StoredDefaults {
    // The inode shows whether the file was replaced; the bytes show what it holds. Both must match
    // for "nothing stored".
    ino_t inode = 0;
    std::string bytes;
    bool operator==(const StoredDefaults&) const = default;
};

// The language's raw value as a string, used as the menu's item data and as the stored JSON value.
QString raw(TranscriptionLanguage language) { return QString::fromUtf8(rawValue(language)); }

class RecognitionTabTest : public SettingsTabsTest {
protected:
    // Storing in the constructor gives every test the same starting values and a defaults file
    // that stored() can stat.
    RecognitionTabTest() { storeStartingValues(); }

    // Every value of the tab is stored, so the defaults file exists.
    void storeStartingValues() {
        settings.setTranscriptionLanguage(TranscriptionLanguage::automatic);
        settings.setDiarizationEnabled(true);
        settings.setDiarizationQuality(DiarizationQuality::fast);
        settings.setRemoveFillerWords(false);
        settings.setLLMPolish(false);
        settings.setLLMEnabled(false);
    }

    StoredDefaults stored() const {
        const std::filesystem::path file = defaults.fileFor("com.quarnesh.lorvane");
        struct stat status {};
        // A failed stat fails the test, and the snapshot then keeps a zero inode.
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return {status.st_ino, readFile(file)};
    }
    nlohmann::json storedValues() const { return nlohmann::json::parse(stored().bytes); }

    // Clicks the quality segment of this value (fast left, accurate right).
    static void clickQuality(SettingsRecognitionTab& tab, DiarizationQuality quality) {
        LPSegmented* picker = tab.qualityPicker();
        ASSERT_TRUE(picker->isVisible());
        // The quarter and three-quarter points are the centres of the two segments; a width of 220
        // gives x = 55 or 165.
        const int x = quality == DiarizationQuality::fast ? picker->width() / 4 : picker->width() * 3 / 4;
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(x, picker->height() / 2));
    }
    static void flip(LPSwitchRow* row) { QTest::mouseClick(row->switchControl(), Qt::LeftButton); }
    static void chooseLanguage(SettingsRecognitionTab& tab, TranscriptionLanguage language) {
        QComboBox* menu = tab.languageMenu();
        // Selects by item data rather than by title, so this works whichever interface language
        // the titles are in.
        menu->setCurrentIndex(menu->findData(raw(language)));
    }
};

QString chosenLanguage(SettingsRecognitionTab& tab) { return tab.languageMenu()->currentData().toString(); }

QString selectedQuality(SettingsRecognitionTab& tab) { return tab.qualityPicker()->selection().toString(); }

TEST_F(RecognitionTabTest, OpeningItShowsTheStoredValuesAndStoresNothing) {
    settings.setTranscriptionLanguage(TranscriptionLanguage::german);
    settings.setDiarizationQuality(DiarizationQuality::accurate);
    settings.setRemoveFillerWords(true);
    settings.setLLMPolish(true);
    const StoredDefaults before = stored();

    auto tab = makeTab<SettingsRecognitionTab>();
    // The short wait lets any deferred write land before the snapshot is compared.
    QTest::qWait(20);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(chosenLanguage(*tab), raw(TranscriptionLanguage::german));
    EXPECT_EQ(tab->languageMenu()->width(), 300);
    EXPECT_TRUE(tab->speakersSwitch()->isOn());
    EXPECT_TRUE(tab->qualityPicker()->isVisible());
    EXPECT_EQ(tab->qualityPicker()->width(), 220);
    EXPECT_EQ(selectedQuality(*tab), "accurate");
    EXPECT_TRUE(tab->fillersSwitch()->isOn());
    EXPECT_TRUE(tab->polishSwitch()->isOn());

    // A value changed elsewhere shows only in the next tab, read afresh.
    settings.setTranscriptionLanguage(TranscriptionLanguage::french);
    settings.setDiarizationEnabled(false);
    EXPECT_EQ(chosenLanguage(*tab), raw(TranscriptionLanguage::german));
    EXPECT_TRUE(tab->speakerDetails()->isVisible());
    tab = makeTab<SettingsRecognitionTab>();
    EXPECT_EQ(chosenLanguage(*tab), raw(TranscriptionLanguage::french));
    EXPECT_FALSE(tab->speakersSwitch()->isOn());
    EXPECT_FALSE(tab->speakerDetails()->isVisible());
}

TEST_F(RecognitionTabTest, EachControlWritesExactlyItsOwnKeyOnAChangeOnly) {
    const struct {
        const char* control;
        std::function<void(SettingsRecognitionTab&)> change;
        const char* key;
        nlohmann::json value;
    } cases[] = {
        {"language menu", [](auto& tab) { chooseLanguage(tab, TranscriptionLanguage::serbian); },
         "transcriptionLanguage", "sr"},
        {"speakers", [](auto& tab) { flip(tab.speakersSwitch()); }, "diarizationEnabled", false},
        {"quality", [](auto& tab) { clickQuality(tab, DiarizationQuality::accurate); }, "diarizationQuality",
         "accurate"},
        {"fillers", [](auto& tab) { flip(tab.fillersSwitch()); }, "removeFillerWords", true},
        // The readable version is stored even with the language model off.
        {"polish", [](auto& tab) { flip(tab.polishSwitch()); }, "llmPolish", true},
    };
    // Each case gets a fresh tab. Expected is the current file with only the case's key set, so a
    // write to any other key fails, and the reset afterwards gives the next case the starting
    // values.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.control);
        auto tab = makeTab<SettingsRecognitionTab>();
        nlohmann::json expected = storedValues();
        expected[entry.key] = entry.value;
        entry.change(*tab);
        EXPECT_EQ(storedValues(), expected);
        storeStartingValues();
    }
}

TEST_F(RecognitionTabTest, ChoosingWhatIsShownAlreadyStoresNothing) {
    auto tab = makeTab<SettingsRecognitionTab>();
    const StoredDefaults before = stored();
    // Fast and automatic are already the stored starting values, so choosing them must keep both
    // the inode and the bytes.
    clickQuality(*tab, DiarizationQuality::fast);
    chooseLanguage(*tab, TranscriptionLanguage::automatic);
    EXPECT_EQ(selectedQuality(*tab), "fast");
    EXPECT_EQ(stored(), before);
}

// Speakers start off with accurate stored: the quality picker and its note stay hidden, but the
// choice survives turning them on and off again.
TEST_F(RecognitionTabTest, TheSpeakerDetailsFollowTheSwitchAndKeepTheChosenQuality) {
    settings.setDiarizationEnabled(false);
    settings.setDiarizationQuality(DiarizationQuality::accurate);
    auto tab = makeTab<SettingsRecognitionTab>();
    EXPECT_FALSE(tab->qualityPicker()->isVisible());
    EXPECT_FALSE(tab->speakersNote()->isVisible());

    flip(tab->speakersSwitch());
    EXPECT_TRUE(settings.diarizationEnabled());
    EXPECT_TRUE(tab->qualityPicker()->isVisible());
    EXPECT_TRUE(tab->speakersNote()->isVisible());
    EXPECT_EQ(selectedQuality(*tab), "accurate");

    clickQuality(*tab, DiarizationQuality::fast);
    EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::fast);
    clickQuality(*tab, DiarizationQuality::accurate);
    EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::accurate);
    flip(tab->speakersSwitch());
    EXPECT_FALSE(tab->qualityPicker()->isVisible());
    EXPECT_FALSE(tab->speakersNote()->isVisible());
    EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::accurate);
    flip(tab->speakersSwitch());
    EXPECT_EQ(selectedQuality(*tab), "accurate");
}

TEST_F(RecognitionTabTest, TheLanguageMenuIsRetitledWithTheInterfaceLanguageKeepingItsChoice) {
    auto tab = makeTab<SettingsRecognitionTab>();
    chooseLanguage(*tab, TranscriptionLanguage::bulgarian);
    ASSERT_EQ(settings.transcriptionLanguage(), TranscriptionLanguage::bulgarian);
    // Reads every menu entry as (raw value, title) and compares the entries with the menu order
    // and the titles for the given interface language.
    const auto entries = [&](InterfaceLanguage interface) {
        std::vector<std::pair<QString, QString>> shown, expected;
        QComboBox* menu = tab->languageMenu();
        for (int index = 0; index < menu->count(); ++index)
            shown.emplace_back(menu->itemData(index).toString(), menu->itemText(index));
        for (TranscriptionLanguage language : transcriptionLanguageMenuOrder())
            expected.emplace_back(raw(language),
                                  QString::fromStdString(transcriptionLanguageMenuTitle(language, interface)));
        EXPECT_EQ(shown, expected);
        return shown;
    };
    const auto russian = entries(InterfaceLanguage::russian);
    // Nineteen entries, with automatic first and then Russian and English.
    ASSERT_EQ(russian.size(), 19u);
    EXPECT_EQ(russian[0].first, raw(TranscriptionLanguage::automatic));
    EXPECT_EQ(russian[1].first, raw(TranscriptionLanguage::russian));
    EXPECT_EQ(russian[2].first, raw(TranscriptionLanguage::english));

    nlohmann::json before = storedValues();
    localizer.setLanguage(InterfaceLanguage::english);
    const auto english = entries(InterfaceLanguage::english);
    // The second entry's title must differ between the two interface languages, which shows a real
    // retitle.
    EXPECT_NE(english[1].second, russian[1].second);
    EXPECT_EQ(chosenLanguage(*tab), raw(TranscriptionLanguage::bulgarian));
    // Only the localizer's own key changed.
    nlohmann::json after = storedValues();
    // The localizer stores its own interfaceLanguage key, so that key is removed from both sides
    // before comparing the rest.
    before.erase("interfaceLanguage");
    after.erase("interfaceLanguage");
    EXPECT_EQ(after, before);
}

// Every text the tab shows: labels, drawn texts, menu entries and segments.
QStringList shownTexts(SettingsRecognitionTab& tab) {
    QStringList texts;
    // Labels and drawn texts first, then the quality picker's segment titles, read from the picker
    // itself.
    for (auto* label : tab.findChildren<QLabel*>()) texts << label->text();
    for (auto* text : tab.findChildren<LPText*>()) texts << text->text();
    for (const QString& title : tab.qualityPicker()->titles()) texts << title;
    return texts;
}

// The speaker models' size is an estimate until the hub's listing answers,
// then the listed size in the interface language; the hub is asked once,
// when speakers are first on, and never while they are off.
TEST_F(RecognitionTabTest, TheSpeakerModelsNoteNamesTheListedSize) {
    settings.setDiarizationEnabled(false);
    // Atomic so the count can be read safely whichever thread calls the lookup.
    std::atomic<int> asked = 0;
    SettingsServices listing = services();
    listing.speakerModelBytes = [&asked] {
        ++asked;
        // 32,456,789 bytes: the listed size the note must show once the lookup answers.
        return std::optional<std::int64_t>(32'456'789);
    };
    SettingsRecognitionTab tab(*model, listing);
    show(tab);
    localizer.setLanguage(InterfaceLanguage::english);
    // Before any lookup the note shows the estimate, "about 33 MB".
    EXPECT_EQ(tab.speakerModelsNote()->text(), "This downloads the speaker models once: about 33 MB.");
    QTest::qWait(50);
    // While speakers are off, the lookup is never called.
    EXPECT_EQ(asked, 0);

    flip(tab.speakersSwitch());
    // Waits until the note leaves the estimate. 32,456,789 bytes is shown as 32.5 MB in English
    // and with a decimal comma in Russian.
    ASSERT_TRUE(waitFor(
        [&] { return tab.speakerModelsNote()->text() != "This downloads the speaker models once: about 33 MB."; }));
    EXPECT_EQ(tab.speakerModelsNote()->text(), "This downloads the speaker models once: 32.5 MB.");
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(tab.speakerModelsNote()->text(), "Для этого один раз скачиваются модели говорящих: 32,5 МБ.");
    // Turning speakers off and on again must not ask a second time; the count stays at 1.
    flip(tab.speakersSwitch());
    flip(tab.speakersSwitch());
    QTest::qWait(50);
    EXPECT_EQ(asked, 1);
}

TEST_F(RecognitionTabTest, EveryTextIsInTheInterfaceLanguage) {
    const struct {
        const char* russian;
        const char* english;
        bool isCaption;
    } texts[] = {
        {"Язык записи", "Recording language", true},
        {"«Авто» — верный ответ почти всегда. Выбор языка запрещает декодеру чужой алфавит, и английские термины в "
         "русской речи выйдут кириллицей.",
         "“Auto” is almost always the right answer. Choosing a language forbids the decoder any other alphabet, and "
         "English terms in Russian speech come out spelled in Cyrillic.",
         false},
        {"Говорящие", "Speakers", true},
        {"Разделять говорящих", "Tell speakers apart", false},
        {"Быстро", "Fast", false},
        {"Точно", "Accurate", false},
        {"Разметка идёт после того, как готовы все тексты: модели работают по очереди, и разбор первой записи "
         "задержал бы остальные.",
         "Speakers are sorted out after every text is ready: the models run one job at a time, and doing the first "
         "recording would hold up the rest.",
         false},
        {"Текст", "Text", true},
        {"Убирать слова-паразиты", "Remove filler words", false},
        {"Готовить читаемую версию языковой моделью", "Prepare a readable version with the language model", false},
        {"Дословный текст при этом не меняется: слова остаются теми же, таймкоды на месте, вернуться к сказанному "
         "можно всегда.",
         "The verbatim text stays untouched: the same words, the same timecodes, and you can always go back to what "
         "was said.",
         false},
    };
    auto tab = makeTab<SettingsRecognitionTab>();
    // Captions are shown in capitals, so both the expected text and its counterpart are
    // upper-cased before checking that one is present and the other absent.
    for (InterfaceLanguage language : {InterfaceLanguage::english, InterfaceLanguage::russian}) {
        localizer.setLanguage(language);
        const QStringList shown = shownTexts(*tab);
        for (const auto& text : texts) {
            QString expected = QString::fromUtf8(language == InterfaceLanguage::english ? text.english : text.russian);
            QString other = QString::fromUtf8(language == InterfaceLanguage::english ? text.russian : text.english);
            if (text.isCaption) {
                expected = expected.toUpper();
                other = other.toUpper();
            }
            EXPECT_TRUE(shown.contains(expected)) << expected.toStdString();
            EXPECT_FALSE(shown.contains(other)) << other.toStdString();
        }
    }
}

}  // namespace
}  // namespace lorvane::testing

/*
 * Tests the settings layer that sits over one user-defaults domain and one secrets file. The tests
 * check how every key reads back when it is missing, of the wrong kind or partly broken, the exact
 * stored form each setter writes, how secrets are cached, when post-processing counts as ready,
 * and how observers hear about changes. Each fixture test gets a fresh folder, a defaults domain
 * and secret store inside it, and one Settings over both. Tests plant raw values straight into the
 * defaults and read them back through Settings. Observer tests drain the main queue by hand,
 * because notices arrive only when that queue runs.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
using platform::DefaultsArray;
using platform::DefaultsData;
using platform::DefaultsDictionary;
using platform::DefaultsValue;

namespace {

// Fixture whose members are built in declaration order. The folder must exist before the defaults
// and secrets take its path, and Settings must come last because it holds both.
class SettingsTest : public ::testing::Test {
protected:
    // Fresh per test, so no stored value or secrets file leaks from one test into another.
    TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder.path() / "secrets.dat"};
    // Reads and writes go through this object, while the tests inspect `defaults` and `secrets`
    // directly to see what was actually stored.
    Settings settings{defaults, secrets};

    // Stores raw JSON text as a data value, which is the form the JSON-backed keys (glossary,
    // corrections, profile) are parsed from. This lets tests plant malformed documents that no
    // setter would write.
    void storeJSON(const std::string& key, const std::string& json) {
        defaults.set(key, DefaultsData{{json.begin(), json.end()}});
    }
    std::string storedJSON(const std::string& key) {
        const auto data = defaults.data(key);
        return data ? std::string(data->bytes.begin(), data->bytes.end()) : "<none>";
    }
};

// Two well-formed glossary entries: one enabled with a single alias, one disabled with none. They
// are spliced around a broken entry to show that the good ones survive.
const char* const TERM_A =
    R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"Kubernetes","aliases":["кубер"],"enabled":true})";
const char* const TERM_B =
    R"({"id":"0C247A3E-C36C-495A-93FC-E621E1F86E5F","text":"Grafana","aliases":[],"enabled":false})";

}  // namespace

// Against an empty domain and no secrets file, every getter must return its built-in default.
// Optional values read as nullopt, lists read as empty, and numeric IDs and ports read as 0.
TEST_F(SettingsTest, FreshStoreReadsTheDefaults) {
    EXPECT_EQ(settings.interfaceLanguage(), InterfaceLanguage::russian);
    EXPECT_EQ(settings.transcriptionLanguage(), TranscriptionLanguage::automatic);
    EXPECT_FALSE(settings.llmEnabled());
    EXPECT_EQ(settings.llmEndpoint(), "https://api.deepseek.com/v1/chat/completions");
    EXPECT_EQ(settings.llmModel(), "deepseek-chat");
    EXPECT_EQ(settings.localLLMEndpoint(), "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(settings.localLLMModel(), "qwen3:8b");
    EXPECT_EQ(settings.defaultLLMBackend(), LLMBackendChoice::defaultBackend);
    EXPECT_EQ(settings.defaultTemplateID(), "digest");
    EXPECT_FALSE(settings.llmPolish());
    EXPECT_TRUE(settings.llmSummarize());
    EXPECT_EQ(settings.userProfile(), UserProfile{});
    EXPECT_TRUE(settings.glossary().empty());
    EXPECT_TRUE(settings.corrections().empty());
    EXPECT_FALSE(settings.removeFillerWords());
    EXPECT_FALSE(settings.diarizationEnabled());
    EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::fast);
    EXPECT_TRUE(settings.includeTimecodes());
    EXPECT_EQ(settings.exportFormats(), std::vector<ExportFormat>{ExportFormat::markdown});
    EXPECT_EQ(settings.exportScope(), ExportScope(25));
    EXPECT_EQ(settings.summaryBlocks(), SummaryBlocks{15});
    EXPECT_EQ(settings.outputDirectory(), std::nullopt);
    EXPECT_TRUE(settings.openWindowAtLaunch());
    EXPECT_FALSE(settings.notifyWhenReady());
    EXPECT_TRUE(settings.deleteTemporaryCopies());
    EXPECT_TRUE(settings.automaticUpdateChecks());
    EXPECT_TRUE(settings.skippedUpdateVersions().empty());
    EXPECT_EQ(settings.updateRemindAfter(), std::nullopt);
    EXPECT_EQ(settings.modelRegistryURL(), "");
    EXPECT_FALSE(settings.telegramEnabled());
    EXPECT_EQ(settings.telegramBaseURL(), "https://api.telegram.org");
    EXPECT_EQ(settings.telegramProxyHost(), "");
    EXPECT_EQ(settings.telegramProxyPort(), 0);
    EXPECT_EQ(settings.telegramUpdateOffset(), 0);
    EXPECT_TRUE(settings.telegramAllowedChats().empty());
    EXPECT_EQ(settings.telegramOwnerChatID(), 0);
    EXPECT_TRUE(settings.telegramReplySummary());
    EXPECT_TRUE(settings.telegramReplyFullText());
    EXPECT_EQ(settings.telegramPeerName(1), std::nullopt);
    EXPECT_EQ(settings.telegramAllowedAt(1), std::nullopt);
    EXPECT_EQ(settings.llmAPIKey(), std::nullopt);
    EXPECT_EQ(settings.telegramToken(), std::nullopt);
    // Nothing was written by reading.
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
}

// Every known key is filled with a value of the wrong kind, first a dictionary and then raw data.
// Each getter must ignore it and fall back to the same defaults as an empty store.
TEST_F(SettingsTest, ValuesOfTheWrongKindReadAsTheDefaults) {
    const std::vector<std::string> keys = {"interfaceLanguage",
                                           "transcriptionLanguage",
                                           "llmEnabled",
                                           "llmEndpoint",
                                           "llmModel",
                                           "llmPolish",
                                           "llmSummarize",
                                           "defaultLLMBackend",
                                           "localLLMEndpoint",
                                           "localLLMModel",
                                           "defaultTemplateID",
                                           "userProfile",
                                           "glossaryTerms",
                                           "transcriptCorrections",
                                           "removeFillerWords",
                                           "diarizationEnabled",
                                           "diarizationQuality",
                                           "includeTimecodes",
                                           "exportFormats",
                                           "exportScope",
                                           "summaryBlocks",
                                           "outputDirectoryPath",
                                           "openWindowAtLaunch",
                                           "notifyWhenReady",
                                           "deleteTemporaryCopies",
                                           "automaticUpdateChecks",
                                           "skippedUpdateVersions",
                                           "updateRemindAfter",
                                           "modelRegistryURL",
                                           "telegramEnabled",
                                           "telegramBaseURL",
                                           "telegramProxyHost",
                                           "telegramProxyPort",
                                           "telegramUpdateOffset",
                                           "telegramAllowedChats",
                                           "telegramOwnerChatID",
                                           "telegramReplySummary",
                                           "telegramReplyFullText",
                                           "telegramPeerNames",
                                           "telegramAllowedDates"};
    // Two passes, so a getter that only rejects one of the wrong kinds still fails.
    for (const DefaultsValue& wrong :
         {DefaultsValue(DefaultsDictionary{{"x", 1}}), DefaultsValue(DefaultsData{{0xFF}})}) {
        // All keys are overwritten before any read, so one key's wrong value cannot hide behind
        // another key's default.
        for (const std::string& key : keys) defaults.set(key, wrong);
        EXPECT_EQ(settings.interfaceLanguage(), InterfaceLanguage::russian);
        EXPECT_EQ(settings.transcriptionLanguage(), TranscriptionLanguage::automatic);
        EXPECT_FALSE(settings.llmEnabled());
        EXPECT_EQ(settings.llmEndpoint(), LLMPreset::deepseek.endpoint);
        EXPECT_EQ(settings.llmModel(), LLMPreset::deepseek.model);
        EXPECT_EQ(settings.localLLMEndpoint(), LLMPreset::ollama.endpoint);
        EXPECT_EQ(settings.localLLMModel(), LLMPreset::ollama.model);
        EXPECT_EQ(settings.defaultLLMBackend(), LLMBackendChoice::defaultBackend);
        EXPECT_EQ(settings.defaultTemplateID(), "digest");
        EXPECT_TRUE(settings.llmSummarize());
        EXPECT_EQ(settings.userProfile(), UserProfile{});
        EXPECT_TRUE(settings.glossary().empty());
        EXPECT_TRUE(settings.corrections().empty());
        EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::fast);
        EXPECT_TRUE(settings.includeTimecodes());
        EXPECT_EQ(settings.exportFormats(), std::vector<ExportFormat>{ExportFormat::markdown});
        EXPECT_EQ(settings.exportScope(), ExportScope::standard);
        EXPECT_EQ(settings.summaryBlocks(), SummaryBlocks{15});
        EXPECT_EQ(settings.outputDirectory(), std::nullopt);
        EXPECT_TRUE(settings.openWindowAtLaunch() && settings.deleteTemporaryCopies() &&
                    settings.automaticUpdateChecks() && settings.telegramReplySummary() &&
                    settings.telegramReplyFullText());
        EXPECT_TRUE(settings.skippedUpdateVersions().empty());
        EXPECT_EQ(settings.updateRemindAfter(), std::nullopt);
        EXPECT_EQ(settings.modelRegistryURL(), "");
        EXPECT_EQ(settings.telegramBaseURL(), "https://api.telegram.org");
        EXPECT_EQ(settings.telegramProxyHost(), "");
        EXPECT_EQ(settings.telegramProxyPort(), 0);
        EXPECT_TRUE(settings.telegramAllowedChats().empty());
        EXPECT_EQ(settings.telegramOwnerChatID(), 0);
        EXPECT_EQ(settings.telegramPeerName(1), std::nullopt);
        EXPECT_EQ(settings.telegramAllowedAt(1), std::nullopt);
    }
}

// Each key is checked on its own against values that are close but not valid. Unknown codes such
// as "de", "slow" or "x" read as the default. A string "no" for a boolean is ignored. Whole
// numbers stored as doubles are accepted (11.0 gives 11 blocks), and integers act as booleans (0
// is false, 2 is true).
TEST_F(SettingsTest, StoredValuesAreCoercedRowByRow) {
    defaults.set("interfaceLanguage", "de");
    defaults.set("diarizationQuality", "slow");
    defaults.set("includeTimecodes", "no");
    defaults.set("exportScope", "x");
    defaults.set("transcriptionLanguage", "ru");
    defaults.set("defaultLLMBackend", "local");
    defaults.set("summaryBlocks", 11.0);
    defaults.set("llmSummarize", int64_t{0});
    defaults.set("openWindowAtLaunch", int64_t{2});
    defaults.set("llmModel", int64_t{5});
    // Unlike a wrong kind, an empty string is a real stored value for the model and endpoint keys
    // and is returned as is. For the output folder it reads as no folder.
    defaults.set("localLLMModel", "");
    defaults.set("llmEndpoint", "");
    defaults.set("outputDirectoryPath", "");
    // A negative remind-after time reads as no date, as does the 0 written for nullopt below.
    defaults.set("updateRemindAfter", -5.0);
    defaults.set("telegramProxyPort", int64_t{1080});
    // A double far outside the integer range does not overflow into some chat ID; it reads as 0.
    defaults.set("telegramOwnerChatID", -1e300);
    EXPECT_EQ(settings.interfaceLanguage(), InterfaceLanguage::russian);
    EXPECT_EQ(settings.diarizationQuality(), DiarizationQuality::fast);
    EXPECT_TRUE(settings.includeTimecodes());
    EXPECT_EQ(settings.exportScope(), ExportScope(25));
    EXPECT_EQ(settings.transcriptionLanguage(), TranscriptionLanguage::russian);
    EXPECT_EQ(settings.defaultLLMBackend(), LLMBackendChoice::local);
    EXPECT_EQ(settings.summaryBlocks(), SummaryBlocks{11});
    EXPECT_FALSE(settings.llmSummarize());
    EXPECT_TRUE(settings.openWindowAtLaunch());
    EXPECT_EQ(settings.llmModel(), "deepseek-chat");  // holds no string
    EXPECT_EQ(settings.localLLMModel(), "");          // an empty string stays
    EXPECT_EQ(settings.llmEndpoint(), "");
    EXPECT_EQ(settings.outputDirectory(), std::nullopt);
    EXPECT_EQ(settings.updateRemindAfter(), std::nullopt);
    EXPECT_EQ(settings.telegramProxyPort(), 1080);
    EXPECT_EQ(settings.telegramOwnerChatID(), 0);
    defaults.set("updateRemindAfter", 1e300);  // far beyond what a date holds: the latest date instead of overflow
    ASSERT_TRUE(settings.updateRemindAfter().has_value());
    EXPECT_GT(*settings.updateRemindAfter(), platform::dateFromUnixSeconds(4102444800));

    // Each row pairs a stored array with the list read back. Unknown or differently-cased names
    // ("bogus", "Markdown") are dropped, duplicates are kept in order, and a list left with no
    // valid entries falls back to markdown alone.
    struct FormatsCase {
        DefaultsArray stored;
        std::vector<ExportFormat> read;
    };
    const FormatsCase cases[] = {
        {{"pdf", "bogus", "pdf"}, {ExportFormat::pdf, ExportFormat::pdf}},
        {{"bogus"}, {ExportFormat::markdown}},
        {{}, {ExportFormat::markdown}},
        {{"json", "Markdown", "plainText"}, {ExportFormat::json, ExportFormat::plainText}},
    };
    for (const FormatsCase& c : cases) {
        defaults.set("exportFormats", c.stored);
        EXPECT_EQ(settings.exportFormats(), c.read);
    }
}

// Every list- or map-shaped key gets a mix of good and bad elements. The bad ones are skipped,
// each with one log line naming key and index, and the good ones come back in order.
TEST_F(SettingsTest, MalformedListElementsAreSkippedWithALogLineAndTheRestSurvivesTheNextSave) {
    defaults.set("exportFormats", DefaultsArray{"pdf", int64_t{3}});
    // 1 and -100123 are integers, and -7.0 is accepted as the whole number -7. "x" and 2.5 are
    // rejected, so three chats remain.
    defaults.set("telegramAllowedChats", DefaultsArray{int64_t{1}, "x", 2.5, -7.0, int64_t{-100123}});
    defaults.set("skippedUpdateVersions", DefaultsArray{"1.2", false, "1.3"});
    // The middle entry has text but no id, so it is skipped with the parse error as the reason,
    // and both terms around it remain.
    storeJSON("glossaryTerms", std::string("[") + TERM_A + R"(,{"text":"no id"},)" + TERM_B + "]");
    // The source " кубер " comes back trimmed. The bare 7 is not an object and is skipped.
    storeJSON("transcriptCorrections", R"([{"source":" кубер ","replacement":"Kubernetes"},7])");
    // A mistyped field reads as empty, and a mistyped list member is dropped. The absent notes
    // field is also logged, even though it simply reads as empty.
    storeJSON("userProfile", R"({"occupation":"врач","organization":5,"people":["Анна",1,"Борис"]})");
    defaults.set("telegramPeerNames", DefaultsDictionary{{"1", "Анна"}, {"2", int64_t{3}}});
    defaults.set("telegramAllowedDates", DefaultsDictionary{{"1", 100.5}, {"2", "вчера"}});

    // Captures log output from here on, so only messages produced by the reads below are compared.
    LogCapture capture;
    EXPECT_EQ(settings.exportFormats(), std::vector<ExportFormat>{ExportFormat::pdf});
    EXPECT_EQ(settings.telegramAllowedChats(), (std::vector<int64_t>{1, -7, -100123}));
    EXPECT_EQ(settings.skippedUpdateVersions(), (std::vector<std::string>{"1.2", "1.3"}));
    const auto glossary = settings.glossary();
    ASSERT_EQ(glossary.size(), 2u);
    EXPECT_EQ(glossary[0].text, "Kubernetes");
    EXPECT_EQ(glossary[1].text, "Grafana");
    EXPECT_EQ(settings.corrections(), (std::vector<TranscriptCorrection>{{"кубер", "Kubernetes"}}));
    const UserProfile profile = settings.userProfile();
    EXPECT_EQ(profile, (UserProfile{"врач", "", {"Анна", "Борис"}, ""}));
    EXPECT_EQ(settings.telegramPeerName(1), "Анна");
    EXPECT_EQ(settings.telegramPeerName(2), std::nullopt);
    // A fractional seconds value is kept to the millisecond: 100.5 becomes 100 s plus 500 ms.
    EXPECT_EQ(settings.telegramAllowedAt(1), platform::dateFromUnixSeconds(100) + std::chrono::milliseconds(500));

    const std::vector<std::string> expectedLines = {
        "Настройки: пропускаю элемент exportFormats[1] — ожидалась строка",
        "Настройки: пропускаю элемент telegramAllowedChats[1] — ожидался целый номер чата",
        "Настройки: пропускаю элемент telegramAllowedChats[2] — ожидался целый номер чата",
        "Настройки: пропускаю элемент skippedUpdateVersions[1] — ожидалась строка",
        "Настройки: пропускаю элемент glossaryTerms[1] — id: missing required key",
        "Настройки: пропускаю элемент transcriptCorrections[1] — top level: expected an object",
        "Настройки: пропускаю элемент userProfile[organization] — ожидалась строка",
        "Настройки: пропускаю элемент userProfile.people[1] — ожидалась строка",
        "Настройки: пропускаю элемент userProfile[notes] — нет значения",
        "Настройки: пропускаю элемент telegramPeerNames[2] — ожидалась строка",
        "Настройки: пропускаю элемент telegramPeerNames[2] — ожидалась строка",
        "Настройки: пропускаю элемент telegramAllowedDates[2] — ожидалось число",
    };
    // Order matters: the lines follow the order of the getter calls above, and within a key they
    // follow the element order.
    EXPECT_EQ(capture.messages(), expectedLines);

    // What was read is what the next save keeps.
    settings.setGlossary(glossary);
    settings.setUserProfile(profile);
    settings.setTelegramAllowedChats(settings.telegramAllowedChats());
    EXPECT_EQ(settings.glossary(), glossary);
    EXPECT_EQ(settings.userProfile(), profile);
    // The stored chat list is now made only of integers, including -7, which was read from a
    // double.
    EXPECT_EQ(defaults.object("telegramAllowedChats"),
              DefaultsValue(DefaultsArray{int64_t{1}, int64_t{-7}, int64_t{-100123}}));

    // A damaged peer map keeps its valid entries when a peer is remembered.
    settings.rememberTelegramPeer(3, "Вера");
    EXPECT_EQ(settings.telegramPeerName(1), "Анна");
    EXPECT_EQ(settings.telegramPeerName(3), "Вера");
    EXPECT_EQ(settings.telegramAllowedAt(1), platform::dateFromUnixSeconds(100) + std::chrono::milliseconds(500));
}

// Each setter is run against an empty domain, and exactly one key, its own, must appear
// afterwards. This catches setters that also touch or remove neighbouring keys.
TEST_F(SettingsTest, EachSetterWritesOnlyItsOwnKey) {
    const std::vector<std::pair<std::string, std::function<void()>>> setters = {
        {"interfaceLanguage", [&] { settings.setInterfaceLanguage(InterfaceLanguage::english); }},
        {"transcriptionLanguage", [&] { settings.setTranscriptionLanguage(TranscriptionLanguage::german); }},
        {"llmEnabled", [&] { settings.setLLMEnabled(true); }},
        {"llmEndpoint", [&] { settings.setLLMEndpoint("http://x"); }},
        {"llmModel", [&] { settings.setLLMModel("m"); }},
        {"llmPolish", [&] { settings.setLLMPolish(true); }},
        {"llmSummarize", [&] { settings.setLLMSummarize(false); }},
        {"defaultLLMBackend", [&] { settings.setDefaultLLMBackend(LLMBackendChoice::local); }},
        {"localLLMEndpoint", [&] { settings.setLocalLLMEndpoint("http://l"); }},
        {"localLLMModel", [&] { settings.setLocalLLMModel("l"); }},
        {"defaultTemplateID", [&] { settings.setDefaultTemplateID("meeting"); }},
        {"userProfile",
         [&] {
             settings.setUserProfile({"a", "b", {"c"}, "d"});
         }},
        {"glossaryTerms",
         [&] {
             settings.setGlossary({GlossaryTerm{platform::UUID(), "t", {}, true}});
         }},
        {"transcriptCorrections",
         [&] {
             settings.setCorrections({{"a", "b"}});
         }},
        {"removeFillerWords", [&] { settings.setRemoveFillerWords(true); }},
        {"diarizationEnabled", [&] { settings.setDiarizationEnabled(true); }},
        {"diarizationQuality", [&] { settings.setDiarizationQuality(DiarizationQuality::accurate); }},
        {"includeTimecodes", [&] { settings.setIncludeTimecodes(false); }},
        {"exportFormats", [&] { settings.setExportFormats({ExportFormat::srt}); }},
        {"exportScope", [&] { settings.setExportScope(ExportScope::readable); }},
        {"summaryBlocks", [&] { settings.setSummaryBlocks(SummaryBlocks{3}); }},
        {"outputDirectoryPath", [&] { settings.setOutputDirectory(std::filesystem::path("/srv/out")); }},
        {"openWindowAtLaunch", [&] { settings.setOpenWindowAtLaunch(false); }},
        {"notifyWhenReady", [&] { settings.setNotifyWhenReady(true); }},
        {"deleteTemporaryCopies", [&] { settings.setDeleteTemporaryCopies(false); }},
        {"automaticUpdateChecks", [&] { settings.setAutomaticUpdateChecks(false); }},
        {"skippedUpdateVersions", [&] { settings.setSkippedUpdateVersions({"1.0"}); }},
        {"updateRemindAfter", [&] { settings.setUpdateRemindAfter(platform::dateFromUnixSeconds(10)); }},
        {"modelRegistryURL", [&] { settings.setModelRegistryURL("http://r"); }},
        {"telegramEnabled", [&] { settings.setTelegramEnabled(true); }},
        {"telegramBaseURL", [&] { settings.setTelegramBaseURL("http://t"); }},
        {"telegramProxyHost", [&] { settings.setTelegramProxyHost("proxy"); }},
        {"telegramProxyPort", [&] { settings.setTelegramProxyPort(8080); }},
        {"telegramUpdateOffset", [&] { settings.setTelegramUpdateOffset(42); }},
        {"telegramAllowedChats", [&] { settings.setTelegramAllowedChats({-5}); }},
        {"telegramOwnerChatID", [&] { settings.setTelegramOwnerChatID(9); }},
        {"telegramReplySummary", [&] { settings.setTelegramReplySummary(false); }},
        {"telegramReplyFullText", [&] { settings.setTelegramReplyFullText(false); }},
    };
    for (const auto& [key, set] : setters) {
        // Replaces the whole persisted domain with an empty one before each setter, so the size
        // check counts only what this setter wrote.
        defaults.setPersistentDomain({}, defaults.domain());
        set();
        const auto stored = defaults.dictionaryRepresentation();
        ASSERT_EQ(stored.size(), 1u) << key;
        EXPECT_EQ(stored.begin()->first, key);
    }
}

// Pins the exact stored forms: language codes, a capped version list, trimmed addresses,
// fractional-second dates, plain path strings, format names and sorted-key JSON.
TEST_F(SettingsTest, SettersStoreTheDocumentedForms) {
    settings.setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(defaults.object("interfaceLanguage"), DefaultsValue("en"));
    EXPECT_EQ(settings.interfaceLanguage(), InterfaceLanguage::english);
    settings.setInterfaceLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(defaults.object("interfaceLanguage"), DefaultsValue("ru"));

    std::vector<std::string> versions;
    // 25 versions, "1.1" through "1.25", are written, but only the newest 20 ("1.6" onward) are
    // kept. The oldest entries are dropped from the front.
    for (int i = 1; i <= 25; ++i) versions.push_back("1." + std::to_string(i));
    settings.setSkippedUpdateVersions(versions);
    EXPECT_EQ(settings.skippedUpdateVersions(), std::vector<std::string>(versions.begin() + 5, versions.end()));

    // Spaces and tabs are trimmed from both ends, but a trailing newline is kept. An address made
    // only of blanks is stored as an empty string rather than removed.
    const std::pair<std::string, std::string> addresses[] = {{" x\t", "x"}, {"x\n", "x\n"}, {" \t ", ""}, {"", ""}};
    for (const auto& [written, stored] : addresses) {
        settings.setModelRegistryURL(written);
        EXPECT_EQ(defaults.object("modelRegistryURL"), DefaultsValue(stored));
    }

    settings.setUpdateRemindAfter(std::nullopt);
    // Clearing the date stores the integer 0, not an absent key, and 0 reads back as no date.
    EXPECT_EQ(defaults.object("updateRemindAfter"), DefaultsValue(int64_t{0}));
    EXPECT_EQ(settings.updateRemindAfter(), std::nullopt);
    const auto later = platform::dateFromUnixSeconds(1740821400) + std::chrono::milliseconds(250);
    settings.setUpdateRemindAfter(later);
    // 1740821400 s plus 250 ms is stored as the double 1740821400.25, and it reads back as the
    // same time point.
    EXPECT_EQ(defaults.object("updateRemindAfter"), DefaultsValue(1740821400.25));
    EXPECT_EQ(settings.updateRemindAfter(), later);

    settings.setOutputDirectory(std::filesystem::path("/srv/out"));
    EXPECT_EQ(defaults.object("outputDirectoryPath"), DefaultsValue("/srv/out"));
    settings.setOutputDirectory(std::nullopt);
    // Unlike the remind date, clearing the folder removes its key entirely.
    EXPECT_FALSE(defaults.object("outputDirectoryPath"));

    settings.setExportFormats({ExportFormat::vtt, ExportFormat::markdown, ExportFormat::vtt});
    // Formats are stored by name in the order given, with duplicates written as is.
    EXPECT_EQ(defaults.object("exportFormats"), DefaultsValue(DefaultsArray{"vtt", "markdown", "vtt"}));

    // Once trimmed, lower-cased and with inner runs of spaces collapsed, the first source equals
    // the second, so only the later pair is stored. The pair with an empty source is dropped. The
    // JSON keys come out in alphabetical order.
    settings.setCorrections({{"  Кубер  нетес ", "K8s"}, {"кубер нетес", "Kubernetes"}, {"", "x"}});
    EXPECT_EQ(storedJSON("transcriptCorrections"), R"([{"replacement":"Kubernetes","source":"кубер нетес"}])");

    // A value that cannot be encoded removes its key.
    settings.setUserProfile({"ok", "", {}, ""});
    settings.setUserProfile({std::string("\xFF\xFE"), "", {}, ""});
    EXPECT_FALSE(defaults.object("userProfile"));
}

// Each secret is cached on its own first read and kept until forgetCachedSecrets. Changes made to
// the file behind Settings' back are not seen until then.
TEST_F(SettingsTest, SecretsAreLoadedOnceCachedAndForgottenOnRequest) {
    EXPECT_EQ(settings.llmAPIKey(), std::nullopt);  // loads the (missing) file and caches "no entry"
    secrets.saveAll({{"llm-api-key", "sk-1"}, {"telegram-bot-token", "123:abc"}});
    // Still nullopt, because the earlier read cached the absence even though the file now has a
    // key.
    EXPECT_EQ(settings.llmAPIKey(), std::nullopt);
    EXPECT_EQ(settings.telegramToken(), "123:abc");  // its own first read
    // Rewrites the file without the token. The token's cached value must still be returned.
    secrets.saveAll({{"llm-api-key", "sk-2"}});
    EXPECT_EQ(settings.telegramToken(), "123:abc");
    settings.forgetCachedSecrets();
    // After the cache is dropped, both secrets are read again from the file as it now stands.
    EXPECT_EQ(settings.llmAPIKey(), "sk-2");
    EXPECT_EQ(settings.telegramToken(), std::nullopt);

    // Setting one secret rewrites the file with the other secret kept alongside.
    settings.setTelegramToken("456:def");
    EXPECT_EQ(secrets.loadAll(), (SecretStore::Secrets{{"llm-api-key", "sk-2"}, {"telegram-bot-token", "456:def"}}));
    // An empty key is returned from memory as "", but its file entry is removed rather than stored
    // empty.
    settings.setLLMAPIKey("");
    EXPECT_EQ(settings.llmAPIKey(), "");
    EXPECT_EQ(secrets.loadAll(), (SecretStore::Secrets{{"telegram-bot-token", "456:def"}}));
    settings.setTelegramToken(std::nullopt);
    EXPECT_EQ(settings.telegramToken(), std::nullopt);
    EXPECT_TRUE(secrets.loadAll().empty());
}

// Secret setters return whether the secrets file was written. Clearing a secret that is not stored
// counts as success.
TEST_F(SettingsTest, SecretSettersReportWhetherTheSecretsFileWasWritten) {
    EXPECT_TRUE(settings.setTelegramToken("123:abc"));
    EXPECT_TRUE(settings.setLLMAPIKey(std::nullopt));  // nothing stored, nothing to write

    // A folder where the secrets file must go: every write fails, and says so.
    std::filesystem::remove(folder.path() / "secrets.dat");
    // A directory in place of the secrets file makes every later write fail without any other
    // setup.
    std::filesystem::create_directory(folder.path() / "secrets.dat");
    EXPECT_FALSE(settings.setTelegramToken("456:def"));
    EXPECT_FALSE(settings.setLLMAPIKey(" "));
    // The new values are still the ones used for the rest of the run.
    EXPECT_EQ(settings.telegramToken(), "456:def");
    EXPECT_EQ(settings.llmAPIKey(), " ");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "secrets.dat"));
}

// Readiness depends on the chosen backend. The local backend needs only a local endpoint with an
// http or https scheme, whatever the enabled flag says. The default backend needs the enabled flag
// plus an endpoint whose scheme is http or https in any case, with a host and no spaces.
TEST_F(SettingsTest, ReadinessFollowsBackendSwitchAndEndpointScheme) {
    struct Case {
        const char* backend;
        bool enabled;
        const char* endpoint;
        const char* localEndpoint;
        bool ready;
    };
    const Case cases[] = {
        {"local", false, "", "http://localhost:11434/v1/chat/completions", true},
        {"local", true, "https://ok", "localhost:11434", false},
        {"local", false, "", "ftp://host/x", false},
        {"default", false, "https://api.example.com/v1", "http://l", false},
        {"default", true, "https://api.example.com/v1", "", true},
        {"default", true, "HTTP://Example.com", "", true},
        {"default", true, "example.com", "", false},
        {"default", true, "https://", "", false},
        {"default", true, "https://exa mple.com", "", false},
        {"default", true, "", "", false},
    };
    // Clearing the model shows that an empty model name does not block readiness in any row.
    settings.setLLMModel("");
    for (const Case& c : cases) {
        // The backend is planted as its raw stored string, "local" or "default", rather than
        // through the setter.
        defaults.set("defaultLLMBackend", c.backend);
        settings.setLLMEnabled(c.enabled);
        settings.setLLMEndpoint(c.endpoint);
        settings.setLocalLLMEndpoint(c.localEndpoint);
        EXPECT_EQ(settings.isPostProcessingReady(), c.ready)
            << c.backend << " " << c.endpoint << " " << c.localEndpoint;
    }
    // Without any stored endpoint the local preset's address counts.
    defaults.remove("localLLMEndpoint");
    defaults.set("defaultLLMBackend", "local");
    EXPECT_TRUE(settings.isPostProcessingReady());
}

TEST_F(SettingsTest, PresetsFallbackFolderAndTelegramPeers) {
    // The five presets, in order. The hosted ones need a key, and the local ones run locally and
    // need none.
    const std::vector<std::tuple<std::string, std::string, bool, bool>> presets = {
        {"DeepSeek", "deepseek-chat", true, false},
        {"OpenAI", "gpt-4.1-mini", true, false},
        {"Groq", "llama-3.3-70b-versatile", true, false},
        {"Ollama", "qwen3:8b", false, true},
        {"LM Studio", "local-model", false, true}};
    ASSERT_EQ(LLMPreset::all.size(), presets.size());
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(LLMPreset::all[i].title, std::get<0>(presets[i]));
        EXPECT_EQ(LLMPreset::all[i].model, std::get<1>(presets[i]));
        EXPECT_EQ(LLMPreset::all[i].requiresKey, std::get<2>(presets[i]));
        EXPECT_EQ(LLMPreset::all[i].runsLocally, std::get<3>(presets[i]));
        EXPECT_TRUE(LLMPreset::all[i].endpoint.ends_with("/v1/chat/completions"));
    }
    EXPECT_EQ(LLMPreset::groq.endpoint, "https://api.groq.com/openai/v1/chat/completions");
    EXPECT_EQ(LLMPreset::lmStudio.endpoint, "http://localhost:1234/v1/chat/completions");

    const auto home = lorvane::testing::testHome();
    // With no folder stored, or an empty path stored, the fallback is Documents/Lorvane under the
    // test home. Asking for the fallback does not create that folder.
    EXPECT_EQ(settings.fallbackOutputDirectory(), home / "Documents" / "Lorvane");
    defaults.set("outputDirectoryPath", "");
    EXPECT_EQ(settings.fallbackOutputDirectory(), home / "Documents" / "Lorvane");
    EXPECT_FALSE(std::filesystem::exists(home / "Documents" / "Lorvane"));
    settings.setOutputDirectory(std::filesystem::path("/srv/out"));
    EXPECT_EQ(settings.fallbackOutputDirectory(), std::filesystem::path("/srv/out"));

    // Taken before the call, so the stamped allowed date can be checked to be no earlier than this
    // moment.
    const auto before = std::chrono::system_clock::now();
    settings.rememberTelegramPeer(-123, "Первое имя");
    const auto firstDate = settings.telegramAllowedAt(-123);
    ASSERT_TRUE(firstDate.has_value());
    // The one-millisecond slack lets the stored time come back up to a millisecond earlier than
    // the clock reading.
    EXPECT_GE(*firstDate + std::chrono::milliseconds(1), before);
    // Remembering a known peer again replaces its name but keeps the first allowed date.
    settings.rememberTelegramPeer(-123, "Второе имя");
    EXPECT_EQ(settings.telegramPeerName(-123), "Второе имя");
    EXPECT_EQ(settings.telegramAllowedAt(-123), firstDate);
    const auto names = defaults.dictionary("telegramPeerNames");
    ASSERT_TRUE(names.has_value());
    // Peer keys are stored as decimal strings, sign included, so -123 and 123 are different
    // entries.
    EXPECT_EQ(names->count("-123"), 1u);
    EXPECT_EQ(settings.telegramPeerName(123), std::nullopt);
}

// Uses the process-wide standard defaults, not the fixture's domain, and expects this key to start
// absent there. The static check and the shared instance must both see the same write.
TEST(SettingsStandard, DeleteTemporaryCopiesNowReadsTheStandardDefaults) {
    EXPECT_TRUE(Settings::deleteTemporaryCopiesNow());
    platform::UserDefaults::standard().set("deleteTemporaryCopies", false);
    EXPECT_FALSE(Settings::deleteTemporaryCopiesNow());
    EXPECT_FALSE(Settings::shared().deleteTemporaryCopies());
}

// Only a stored integer counts as a step. A numeric string, a fraction or a boolean all read as 0
// instead of being converted.
TEST_F(SettingsTest, TheOnboardingStepIsAStoredIntegerElseZero) {
    EXPECT_EQ(settings.onboardingStep(), 0);
    settings.setOnboardingStep(4);
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{4}));
    EXPECT_EQ(settings.onboardingStep(), 4);
    for (const platform::DefaultsValue& stored :
         {platform::DefaultsValue("4"), platform::DefaultsValue(3.5), platform::DefaultsValue(true)}) {
        defaults.set("onboardingStep", stored);
        EXPECT_EQ(settings.onboardingStep(), 0);
    }
}

namespace {

// Records each key it is told about, in order, so tests can check both which keys arrived and how
// many times.
struct KeyRecorder : SettingsObserver {
    std::vector<std::string> told;
    void settingDidChange(const std::string& key) override { told.push_back(key); }
};

// Runs whatever is queued on the main queue and returns the count that drain reports. Observer
// notices are delivered only through this.
size_t drainMainQueue() { return platform::defaultRunLoopMainQueue().drain(); }

}  // namespace

// Notices are queued when a stored value actually changes and are delivered only when the main
// queue runs. Rewriting the same value or writing an unwatched key adds nothing for this observer.
TEST_F(SettingsTest, AWatchedKeyIsToldOnTheMainQueueOncePerChangeOfItsStoredValue) {
    // Clears anything left on the shared main queue, so only notices caused by this test are
    // counted.
    drainMainQueue();
    auto step = std::make_shared<KeyRecorder>();
    auto profile = std::make_shared<KeyRecorder>();
    settings.addObserver("onboardingStep", step);
    settings.addObserver("userProfile", profile);

    settings.setOnboardingStep(2);
    EXPECT_TRUE(step->told.empty()) << "told before the main queue ran";
    drainMainQueue();
    EXPECT_EQ(step->told, std::vector<std::string>{"onboardingStep"});

    settings.setOnboardingStep(2);  // the value already stored
    settings.setLLMEnabled(true);   // a key nobody here watches
    drainMainQueue();
    EXPECT_EQ(step->told.size(), 1u);

    // A value stored by someone else is replaced: that is a change too.
    defaults.set("onboardingStep", DefaultsValue("4"));
    settings.setOnboardingStep(4);
    drainMainQueue();
    EXPECT_EQ(step->told.size(), 2u);

    // Writes that go through the stored JSON forms are watched the same way.
    UserProfile changed;
    changed.occupation = "редактор";
    settings.setUserProfile(changed);
    // The second identical profile write produces the same stored JSON, so only one notice
    // arrives.
    settings.setUserProfile(changed);
    drainMainQueue();
    EXPECT_EQ(profile->told, std::vector<std::string>{"userProfile"});
    EXPECT_EQ(step->told.size(), 2u);
}

// Observers are held weakly. One released before the queue runs is never called, and one removed
// after the write but before delivery is skipped, while the kept observer still hears the change.
TEST_F(SettingsTest, AReleasedOrRemovedObserverIsNeverTold) {
    drainMainQueue();
    auto released = std::make_shared<KeyRecorder>();
    auto removed = std::make_shared<KeyRecorder>();
    auto kept = std::make_shared<KeyRecorder>();
    std::weak_ptr<KeyRecorder> watch = released;
    settings.addObserver("onboardingStep", released);
    settings.addObserver("onboardingStep", removed);
    settings.addObserver("onboardingStep", kept);

    settings.setOnboardingStep(1);
    released.reset();  // gone after the write, before the main queue runs
    settings.removeObserver("onboardingStep", removed.get());
    EXPECT_TRUE(watch.expired());
    // The single write leaves exactly one item for drain to report, whatever the number of
    // observers.
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_TRUE(removed->told.empty());
    EXPECT_EQ(kept->told.size(), 1u);
}

// The Settings object is destroyed while its notice is still queued. Running the queue afterwards
// must still deliver that notice to the observer and must not touch the destroyed object.
TEST_F(SettingsTest, ANoticeStillPendingWhenTheSettingsGoRunsSafely) {
    drainMainQueue();
    auto observer = std::make_shared<KeyRecorder>();
    {
        Settings shortLived(defaults, secrets);
        shortLived.addObserver("onboardingStep", observer);
        shortLived.setOnboardingStep(3);
    }
    drainMainQueue();
    EXPECT_EQ(observer->told, std::vector<std::string>{"onboardingStep"});
}

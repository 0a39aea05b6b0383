/*
 * Exercises LorvaneAppDelegate's export paths through the recording fixture: the naming helpers, a
 * single-record save, a batch folder export and the Telegram send. Each test scripts the panel's
 * answer through dialogs->chosenPath, the PDF printer through pdfFailure and the upload through
 * sendDocument. It then checks the recorded panels and alerts, the files written and the model's
 * export status. The fixture's dialogs, printer and upload answer synchronously, so most checks
 * run straight after the call. Only a plain-format save reports its status later, so those tests
 * wait or settle.
 */
#include "AppDelegateFixture.h"
#include "Lorvane/App/Model/AppModel.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// A record whose display title is the structured summary's title.
TranscriptRecord titled(const std::string& title, const std::string& sourceFileName = "запись.m4a") {
    // The tests below expect a non-blank summary title to name the record instead of its source
    // file name.
    TranscriptRecord record = recordNamed(sourceFileName);
    StructuredSummary summary;
    summary.title = title;
    record.transcript.setStructuredSummary(summary);
    return record;
}

// Returns bare file names, sorted, so that comparisons don't depend on the order of directory
// iteration.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

class AppDelegateExport : public AppDelegateTest {
protected:
    // Launches so the delegate's model can be read; the tests use it for the export status and the
    // selection.
    AppDelegateExport() {
        delegate().launch();
        model = delegate().model();
    }
    AppModel* model = nullptr;
};

TEST(AppDelegateNames, TheFileNameBaseOfARecord) {
    // A 200-character title made of 100 a's, a space and 99 b's. The expected base is its first
    // 120 characters.
    const std::string twoHundred = std::string(100, 'a') + " " + std::string(99, 'b');
    // Expected rules: '/' and ':' become spaces, so ': ' turns into two spaces. A newline becomes
    // a space, and the result is trimmed and cut to 120 characters. A blank title falls back to
    // the source name without its last extension. A record without a summary keeps its whole
    // source name, extension included.
    const std::vector<std::pair<TranscriptRecord, std::string>> cases = {
        {titled("Итоги: план/бюджет"), "Итоги  план бюджет"},
        {titled("Первая строка\nвторая"), "Первая строка вторая"},
        {titled("  /отчёт:  "), "отчёт"},
        {titled(twoHundred), twoHundred.substr(0, 120)},
        {titled("   ", "голос.Заметка.m4a"), "голос.Заметка"},
        {recordNamed("встреча.m4a"), "встреча.m4a"},
    };
    for (const auto& [record, base] : cases) EXPECT_EQ(LorvaneAppDelegate::fileNameBase(record), base);
}

TEST(AppDelegateNames, TheFormatOfAFileNamesExtension) {
    // Expected rules: extensions match regardless of case ('.PDF', '.Docx'), and only the last one
    // counts, so 'x.md.json' is JSON. An unknown or missing extension falls back to Markdown.
    const std::vector<std::pair<std::string, ExportFormat>> cases = {
        {"x.PDF", ExportFormat::pdf},     {"x.txt", ExportFormat::plainText}, {"x.weird", ExportFormat::markdown},
        {"x", ExportFormat::markdown},    {"x.Docx", ExportFormat::docx},     {"x.srt", ExportFormat::srt},
        {"x.md.json", ExportFormat::json}};
    for (const auto& [name, format] : cases) EXPECT_EQ(LorvaneAppDelegate::format(name), format) << name;
}

TEST_F(AppDelegateExport, OneRecordIsWrittenInTheFormatOfTheChosenName) {
    const TranscriptRecord record = titled("Планёрка");
    // The chosen name's .txt extension decides the format, overriding the Markdown that was asked
    // for.
    dialogs->chosenPath = folder / "выбрано.txt";
    delegate().exportRecord(record, ExportFormat::markdown);

    ASSERT_EQ(dialogs->panels.size(), 1u);
    EXPECT_EQ(dialogs->panels[0].kind, "save");
    // The save panel proposes the display title plus the extension of the format that was asked
    // for.
    EXPECT_EQ(dialogs->panels[0].detail, "Планёрка.md");
    EXPECT_EQ(dialogs->panels[0].message, "Куда сохранить расшифровку");
    // rfind from position 0 only tests whether the content begins with '#'.
    EXPECT_EQ(readFile(folder / "выбрано.txt").rfind("#", 0), std::string::npos);  // plain text, not Markdown
    EXPECT_FALSE(defaults.object("lastExportFormat"));
    // Straight after the call the status is still empty. A plain format skips the working state,
    // and the saved status arrives through the event loop.
    EXPECT_FALSE(model->exportStatus());  // no working state for a plain format
    waitFor([&] { return model->exportStatus().has_value(); });
    EXPECT_EQ(model->exportStatus(), ExportStatus::saved(folder / "выбрано.txt"));
    EXPECT_TRUE(printed.empty());
}

TEST_F(AppDelegateExport, ACancelledPanelDoesNothing) {
    // chosenPath is unset, so both the save panel and the folder panel answer with no path.
    delegate().exportRecord(titled("Планёрка"), ExportFormat::markdown);
    delegate().exportRecords({titled("Планёрка")}, ExportFormat::markdown);
    settle();
    EXPECT_EQ(dialogs->panels.size(), 2u);
    EXPECT_TRUE(dialogs->alerts.empty());
    EXPECT_FALSE(model->exportStatus());
}

TEST_F(AppDelegateExport, APDFShowsItsWorkingStateThenTheSavedFile) {
    dialogs->chosenPath = folder / "отчёт.PDF";
    std::vector<std::optional<ExportStatus>> statuses;
    QObject::connect(model, &AppModel::exportStatusChanged, [&] { statuses.push_back(model->exportStatus()); });
    // Markdown is asked for, but the '.PDF' name sends the export through the printer. The
    // fixture's printer finishes synchronously, so both statuses are recorded by the time the call
    // returns.
    delegate().exportRecord(titled("Планёрка"), ExportFormat::markdown);
    EXPECT_EQ(printed, std::vector<std::filesystem::path>{folder / "отчёт.PDF"});
    EXPECT_EQ(statuses, (std::vector<std::optional<ExportStatus>>{ExportStatus::working("Готовлю PDF…"),
                                                                  ExportStatus::saved(folder / "отчёт.PDF")}));
}

TEST_F(AppDelegateExport, APDFFailureClearsTheStatusAndNamesThePath) {
    dialogs->chosenPath = folder / "отчёт.pdf";
    pdfFailure = "Не удалось напечатать PDF";
    delegate().exportRecord(titled("Планёрка"), ExportFormat::pdf);
    // A PDF failure clears the status rather than leaving it working. The informative text is the
    // error, a blank line, then the chosen path.
    EXPECT_FALSE(model->exportStatus());
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, "Не удалось сохранить файл");
    EXPECT_EQ(dialogs->alerts[0].informative, "Не удалось напечатать PDF\n\n" + (folder / "отчёт.pdf").string());
}

TEST_F(AppDelegateExport, APlainWriteFailureShowsTheInlineAlertAndKeepsTheStatus) {
    // Seeds a working status, to show that a failed plain write leaves it untouched.
    model->exportStarted("раньше");
    // The parent folder doesn't exist, so the write fails.
    dialogs->chosenPath = folder / "нет такой папки" / "отчёт.md";
    delegate().exportRecord(titled("Планёрка"), ExportFormat::markdown);
    settle();
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, "Не удалось сохранить файл");
    // Unlike the PDF failure, the inline alert for a plain write does not contain the path.
    EXPECT_EQ(dialogs->alerts[0].informative.find((folder / "нет такой папки").string()), std::string::npos);
    EXPECT_EQ(model->exportStatus(), ExportStatus::working("раньше"));
}

TEST_F(AppDelegateExport, ABatchNumbersTitlesThatDifferOnlyInCaseAndReplacesFiles) {
    const TemporaryFolder target;
    // A file already holds the first title's name. The test expects it to be overwritten, not
    // numbered around.
    writeFile(target / "Запись.md", "старое");
    const std::vector<TranscriptRecord> records = {titled("Запись"), titled("запись"), titled("ЗАПИСЬ")};
    // All three records are selected, so the test can check that a fully successful batch clears
    // the selection.
    for (const auto& record : records) model->toggleSelection(record);
    dialogs->chosenPath = target.path();

    delegate().exportRecords(records, ExportFormat::markdown);

    ASSERT_EQ(dialogs->panels.size(), 1u);
    EXPECT_EQ(dialogs->panels[0].kind, "folder");
    EXPECT_EQ(dialogs->panels[0].message, "Куда сохранить 3 расшифровки");
    EXPECT_EQ(dialogs->panels[0].detail, "Сохранить сюда");
    // Titles that match regardless of case get ' (2)' and ' (3)' in input order, while the first
    // keeps the bare name. The listing is sorted by bytes, which gives the order shown.
    EXPECT_EQ(filesIn(target.path()),
              (std::vector<std::filesystem::path>{"ЗАПИСЬ (3).md", "Запись.md", "запись (2).md"}));
    EXPECT_NE(readFile(target / "Запись.md"), "старое");
    EXPECT_TRUE(dialogs->alerts.empty());
    // A successful batch reports the folder, not a single file.
    EXPECT_EQ(model->exportStatus(), ExportStatus::saved(target.path()));
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(AppDelegateExport, ABatchWithFailuresSaysHowManyKeepsTheSelectionAndLogsEach) {
    const TemporaryFolder target;
    std::vector<TranscriptRecord> records;
    for (int index = 0; index < 5; ++index) records.push_back(titled("Запись " + std::to_string(index)));
    // Two names are taken by folders, which no file can replace.
    std::filesystem::create_directory(target / "Запись 1.md");
    std::filesystem::create_directory(target / "Запись 3.md");
    model->toggleSelection(records[0]);
    dialogs->chosenPath = target.path();

    std::vector<std::optional<ExportStatus>> statuses;
    QObject::connect(model, &AppModel::exportStatusChanged, [&] { statuses.push_back(model->exportStatus()); });
    delegate().exportRecords(records, ExportFormat::markdown);

    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, "Часть файлов сохранить не удалось");
    EXPECT_EQ(dialogs->alerts[0].informative, "Не сохранено: 2 из 5. Подробности — в журнале.");
    // A batch with failures shows the working state, whose text counts all five files, and then
    // clears the status.
    EXPECT_EQ(statuses,
              (std::vector<std::optional<ExportStatus>>{ExportStatus::working("Сохраняю 5 файлов…"), std::nullopt}));
    // With failures the selection is kept: the one selected record stays selected.
    EXPECT_EQ(model->selection().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(target / "Запись 0.md"));

    pdfFailure = "Не удалось напечатать PDF";
    // Every record fails in the printer, which turns the message into the one for no files saved
    // at all.
    delegate().exportRecords(records, ExportFormat::pdf);
    ASSERT_EQ(dialogs->alerts.size(), 2u);
    EXPECT_EQ(dialogs->alerts[1].message, "Не удалось сохранить ни одного файла");
    EXPECT_EQ(dialogs->alerts[1].informative, "Не сохранено: 5 из 5. Подробности — в журнале.");
    // Each of the five records still reaches the printer, even though each one fails.
    EXPECT_EQ(printed.size(), 5u);
}

TEST_F(AppDelegateExport, ASendWritesAPrivateTemporaryFileCaptionsItAndRemovesItAfterwards) {
    std::filesystem::path sent;
    std::string caption, content;
    sendDocument = [&](const std::filesystem::path& file, const std::string& text,
                       std::function<void(std::optional<TelegramError>)> done) {
        sent = file;
        caption = text;
        content = readFile(file);
        // The file sits in its own folder whose mode is 0700, so only the owner can open it.
        EXPECT_EQ(fileMode(file.parent_path()), 0700u);
        done(std::nullopt);
    };
    delegate().sendToTelegram(titled("Итоги: план/бюджет"), ExportFormat::markdown);

    EXPECT_EQ(caption, "Вы отправили себе с компьютера: Итоги: план/бюджет · Конспект · Markdown (.md)");
    // Unlike fileNameBase, the sent file's name keeps the ':' and only turns '/' into a space. The
    // caption keeps the raw title.
    EXPECT_EQ(sent.filename(), "Итоги: план бюджет.md");
    // The per-send folder is made inside the private temporary folder, which the fixture points at
    // folder.
    EXPECT_EQ(sent.parent_path().parent_path(), folder.path());
    EXPECT_FALSE(content.empty());
    // The scripted upload called done synchronously, so the folder is already removed when
    // sendToTelegram returns.
    EXPECT_FALSE(std::filesystem::exists(sent.parent_path()));
    EXPECT_TRUE(dialogs->alerts.empty());
    EXPECT_FALSE(model->exportStatus());

    // A send that fails mid-upload names the file and still leaves nothing behind.
    sendDocument = [&](const std::filesystem::path& file, const std::string&,
                       std::function<void(std::optional<TelegramError>)> done) {
        sent = file;
        done(TelegramError::httpError(502, "Bad Gateway"));
    };
    // Switching to English shows that the alert's message follows the interface language.
    localizer.setLanguage(InterfaceLanguage::english);
    delegate().sendToTelegram(titled("Итоги"), ExportFormat::html);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].message, "Couldn’t save the file");
    // However the send fails, the informative text ends with a blank line and the sent file's
    // path.
    EXPECT_NE(dialogs->alerts[0].informative.find("\n\n" + sent.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sent.parent_path()));
}

TEST_F(AppDelegateExport, ASendWithoutAnOwnerShowsTheBotsRefusal) {
    // A real bot is built from the fixture's services, and it has no owner bound, so its own
    // refusal reaches the alert.
    const auto bot = TelegramBot::create(settings, store, postProcessing, persistence);
    sendDocument = [&](const std::filesystem::path& file, const std::string& caption,
                       std::function<void(std::optional<TelegramError>)> done) {
        bot->sendDocumentToOwner(file, caption, std::move(done));
    };
    std::filesystem::path file;
    delegate().sendToTelegram(titled("Итоги"), ExportFormat::markdown);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    const std::string& informative = dialogs->alerts[0].informative;
    // rfind from 0 checks the prefix: the refusal, reported with status 0, then a blank line.
    EXPECT_EQ(informative.rfind("Telegram ответил 0: Бот не привязан: отправлять некому\n\n", 0), 0u) << informative;
    // The path is taken from after the first blank line, to check the file's name and that its
    // folder was removed.
    file = informative.substr(informative.find("\n\n") + 2);
    EXPECT_EQ(file.filename(), "Итоги.md");
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
}  // namespace lorvane::testing

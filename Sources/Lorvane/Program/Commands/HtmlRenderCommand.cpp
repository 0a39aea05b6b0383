/*
 * Renders the first library record with a non-empty structured summary to an HTML file and prints
 * its path and size. runHTMLRender waits on performHTMLRender through runBlocking. The export,
 * with the interface language from settings, runs on the main queue.
 */
#include "Lorvane/Program/Commands/HtmlRenderCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/LibraryRecords.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <exception>

namespace lorvane {

int runHTMLRender(const Arguments& arguments) {
    return runBlocking<int>([&arguments] { return performHTMLRender(arguments); });
}

int performHTMLRender(const Arguments& arguments) {
    const std::vector<TranscriptRecord> records = allRecordsOrNone();
    const auto found = std::find_if(records.begin(), records.end(), [](const TranscriptRecord& record) {
        const auto& summary = record.transcript.structuredSummary();
        return summary && !summary->isEmpty();
    });
    if (found == records.end()) {
        writeLine(stdout, "Записей с конспектом в библиотеке нет.");
        return 1;
    }
    try {
        // A following argument that begins with "--" is taken as another switch, so the default
        // file in the folder from makePrivateTemporary is used. The path is made absolute so the
        // printed location is complete.
        const std::optional<std::string> value = valueAfterUnlessSwitch(arguments, "--render-html");
        const std::filesystem::path path = std::filesystem::absolute(
            value ? std::filesystem::path(*value) : platform::folders::makePrivateTemporary() / "dovuzaro.html");
        const std::string html = onMainQueue<std::string>([&found] {
            return TranscriptExporter::render(found->transcript, ExportFormat::html,
                                              ExportScope::standard.options(Settings::shared().interfaceLanguage()));
        });
        platform::writeFileAtomically(html, path, 0666);
        writeLine(stdout, found->transcript.sourceFileName() + " → " + path.string() + " (" +
                              std::to_string(html.size()) + " байт)");
        return 0;
    } catch (const std::exception& error) {
        writeLine(stderr, std::string("Собрать страницу не удалось: ") + platform::localizedDescription(error));
        return 1;
    }
}

}  // namespace lorvane

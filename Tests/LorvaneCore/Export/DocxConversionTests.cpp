// The Word files open in real document tools: every part is well-formed XML
// to a strict parser, pandoc reads them as text and the office suite prints
// them to an A4 PDF.
#include "Export/ExportFixtures.h"
#include "Export/ZipReading.h"
#include "LorvaneCore/Export/DocxExporter.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "Support/TestEnvironment.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;

namespace {

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, count);
    result.status = ::pclose(pipe);
    return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

Transcript documentFixture() {
    // Control characters in the text must not make the document unreadable.
    Transcript transcript = twoSpeakerTranscript();
    transcript.setSpeakerNames({{"A", "Анна\x01"}, {"B", "Борис\x0B"}});
    return transcript;
}

}  // namespace

TEST(DocxConversion, PartsAreWellFormedAndPandocReadsTheTextIncludingCyrillic) {
    TemporaryFolder folder;
    const auto file = folder / "встреча.docx";
    DocxExporter::write(documentFixture(), ExportOptions{}, file);
    int partNumber = 0;
    for (const auto& [name, contents] : readZipEntries(readFile(file))) {
        const auto part = folder / ("part" + std::to_string(++partNumber) + ".xml");
        writeFile(part, contents);
        const CommandResult check = run("xmllint --noout " + quoted(part));
        EXPECT_EQ(check.status, 0) << name << ": " << check.output;
    }
    EXPECT_EQ(partNumber, 3);
    const CommandResult result = run("pandoc -f docx -t plain " + quoted(file));
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* text : {"встреча.m4a", "Анна", "Борис", "Привет, коллеги! Начнём с бюджета.", "Kubernetes"}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
    }
}

TEST(DocxConversion, OfficeSuitePrintsAnA4Page) {
    TemporaryFolder folder;
    const auto file = folder / "document.docx";
    DocxExporter::write(documentFixture(), ExportOptions{}, file);
    // A profile of its own, so that no user settings or running instance interfere.
    const std::string profile = "file://" + (folder / "profile").string();
    const CommandResult conversion =
        run("timeout 240 soffice -env:UserInstallation=" + profile +
            " --headless --norestore --convert-to pdf --outdir " + quoted(folder.path()) + " " + quoted(file));
    ASSERT_EQ(conversion.status, 0) << conversion.output;
    const CommandResult info = run("pdfinfo " + quoted(folder / "document.pdf"));
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("(A4)"), std::string::npos) << info.output;
}

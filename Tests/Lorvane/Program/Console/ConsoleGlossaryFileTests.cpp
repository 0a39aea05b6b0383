/*
 * Tests glossary input for the console. glossaryTermsFromLines splits on LF or CRLF, trims spaces
 * and tabs, and drops blank lines and lines whose trimmed text starts with '#'.
 * readConsoleGlossaryFile reads a file into terms, and yields no value for text that is not UTF-8,
 * a missing path, a folder or a named pipe.
 */
#include "Lorvane/Program/Console/ConsoleGlossaryFile.h"
#include "Support/TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Keeps only each term's text, so whole lists can be compared.
std::vector<std::string> texts(const std::vector<GlossaryTerm>& terms) {
    std::vector<std::string> result;
    for (const auto& term : terms) result.push_back(term.text);
    return result;
}

TEST(ConsoleGlossaryFile, LinesBecomeTermsWithoutBlanksCommentsOrLineEndCharacters) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    // A '#' after leading blanks still marks a comment, while a '#' inside a term is kept, as in
    // "a # b". A 100000-character line shows there is no length cap.
    const Case cases[] = {
        {"Kubernetes\n\n# комментарий\n  \tPostgreSQL\t \n#\nГрафана", {"Kubernetes", "PostgreSQL", "Графана"}},
        {"Kubernetes\r\nPostgreSQL\r\n\r\n# c\r\n", {"Kubernetes", "PostgreSQL"}},
        {"  # not a term either\n a # b \n", {"a # b"}},
        {"# only\n# comments\n", {}},
        {"", {}},
        {std::string(100000, 'x'), {std::string(100000, 'x')}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(texts(glossaryTermsFromLines(test.text)), test.terms) << test.text.substr(0, 40);
    }
}

TEST(ConsoleGlossaryFile, EveryTermIsNewEnabledAndWithoutAliases) {
    const auto terms = glossaryTermsFromLines("a\nb\n");
    ASSERT_EQ(terms.size(), 2u);
    // Two lines give two distinct ids even though nothing else tells the terms apart.
    EXPECT_NE(terms[0].id, terms[1].id);
    for (const auto& term : terms) {
        EXPECT_TRUE(term.enabled);
        EXPECT_TRUE(term.aliases.empty());
    }
}

TEST(ConsoleGlossaryFile, AFileThatIsNotUTF8TextIsRefused) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "good.txt", "Kubernetes\r\n");
    // A lone high byte followed by a newline is not valid UTF-8, so the whole file is refused.
    testing::writeFile(folder / "latin1.txt", "caf\xe9\n");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // The CRLF line end is stripped when the file is read, just as with text passed in directly.
    EXPECT_EQ(texts(readConsoleGlossaryFile(folder / "good.txt").value()), std::vector<std::string>{"Kubernetes"});
    EXPECT_FALSE(readConsoleGlossaryFile(folder / "latin1.txt"));
    EXPECT_FALSE(readConsoleGlossaryFile(folder / "missing.txt"));
    EXPECT_FALSE(readConsoleGlossaryFile(folder.path()));
    EXPECT_FALSE(readConsoleGlossaryFile(folder / "pipe"));
}

}  // namespace
}  // namespace lorvane

/*
 * Tests two helpers used to build Word packages. appendXmlText appends text escaped for XML and
 * drops characters XML does not allow. zipInMemory packs named entries into an in-memory ZIP,
 * which readZipEntries then reads back to check entry order, names, contents and compression. A
 * duplicate entry name must make zipInMemory return an empty optional.
 */
#include "Export/ZipReading.h"
#include "LorvaneCore/Export/Detail/XmlText.h"
#include "LorvaneCore/Export/Detail/ZipArchive.h"

#include <gtest/gtest.h>

using namespace lorvane;

TEST(XmlText, EscapesThreeCharactersAndDropsWhatXmlForbids) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"quote \" and ' stay", "quote \" and ' stay"},
        {"line\nfeed\ttab\rreturn", "line\nfeed\ttab\rreturn"},
        {std::string("nul\0x", 5) + "\x01\x08\x0B\x0C\x0E\x1F" + "end", "nulxend"},
        {"non\xEF\xBF\xBE"
         "char\xEF\xBF\xBF"
         "s\xEF\xBF\xBD",
         "nonchars\xEF\xBF\xBD"},
        {"Привет, мир ✓ 😀", "Привет, мир ✓ 😀"},
        {"bad\xC3"
         "\xFF"
         "utf\xED\xA0\x80"
         "8",
         "badutf8"},
    };
    for (const auto& c : cases) {
        std::string output;
        appendXmlText(output, c.input);
        EXPECT_EQ(output, c.expected) << c.input;
    }
}

TEST(ZipArchive, PacksEntriesInOrderAtTheRootAndReadsBack) {
    const std::string big(50000, 'x');
    const auto archive =
        zipInMemory({{"[Content_Types].xml", "types"}, {"_rels/.rels", "rels"}, {"word/document.xml", big}});
    ASSERT_TRUE(archive.has_value());
    // 50000 repeats of one byte must shrink below 5000 bytes, which only happens if the entries
    // are compressed.
    EXPECT_LT(archive->size(), big.size() / 10) << "entries are deflated";
    const auto entries = lorvane::testing::readZipEntries(*archive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "[Content_Types].xml");
    EXPECT_EQ(entries[0].second, "types");
    EXPECT_EQ(entries[1].first, "_rels/.rels");
    EXPECT_EQ(entries[2].first, "word/document.xml");
    EXPECT_EQ(entries[2].second, big);
}

TEST(ZipArchive, GivesNoneWhenTheArchiveLibraryRefusesAnEntry) {
    // Adding the same entry name twice makes the archive library refuse the second entry, so no
    // archive comes back.
    EXPECT_FALSE(zipInMemory({{"word/document.xml", "a"}, {"word/document.xml", "b"}}).has_value());
}

/*
 * Checks SpeechModelTextRepair::apply on the "<unk>" marker in any letter case. For Russian and
 * automatic language each marker becomes "ё", capitalized at the text start or after a sentence
 * end. For other languages the marker is removed and the spacing around it is tidied. An unclosed
 * "<unk" is left alone.
 */
#include "LorvaneCore/Text/SpeechModelTextRepair.h"

#include <gtest/gtest.h>

using namespace lorvane;

TEST(SpeechModelTextRepair, MarkerBecomesYoInRussianAndGoesElsewhere) {
    struct Case {
        TranscriptionLanguage language;
        const char* text;
        const char* expected;
    };
    // The second English row shows that a spaced comma is only tidied where a marker was removed.
    // Without a marker, "the , end " comes back unchanged.
    const Case cases[] = {
        {TranscriptionLanguage::russian, "<unk>лка стоит. <unk>жик", "Ёлка стоит. Ёжик"},
        {TranscriptionLanguage::russian, "ещ<unk>", "ещё"},
        {TranscriptionLanguage::russian, "Вот <UNK>лка! \n <Unk>ж, и <unK>", "Вот ёлка! \n Ёж, и ё"},
        {TranscriptionLanguage::russian, "ещ<unk> <unk", "ещё <unk"},
        {TranscriptionLanguage::automatic, "<unk>лка и <unk>ж", "Ёлка и ёж"},
        {TranscriptionLanguage::english, "the <unk> , end <unk>", "the, end"},
        {TranscriptionLanguage::english, "the , end ", "the , end "},
        {TranscriptionLanguage::german, " a\t\t<unk> b ;\n c ", "a b;\n c"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeechModelTextRepair::apply(c.text, c.language), c.expected) << c.text;
}

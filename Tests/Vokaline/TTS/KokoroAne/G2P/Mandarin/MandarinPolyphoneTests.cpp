/*
 * Tests the three parts of the Mandarin polyphone reader: the catalog that maps a hanzi to its
 * candidate bopomofo labels, the BERT tokenizer that turns characters into fixed 512-slot inputs,
 * and the g2pW model that scores targets and picks the best candidate for each. The model tests
 * load a compiled Core ML bundle from the fixture folder with CPU-only compute, together with the
 * fixture vocab and catalog. They swap in bundle variants to check half-precision output, tied
 * scores, a missing output and a mismatched input shape. Prediction counts on a shared bundle show
 * how many times the network actually ran.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelError.h"
#include "Platform/UnicodeText.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Catalog = MandarinPolyphoneCatalog;
using Tokenizer = MandarinBertTokenizer;
namespace fs = std::filesystem;
using lorvane::testing::g2pwFixtures;

namespace {

// Runs body and returns the message of an Error it throws, or "no error" if it returns normally;
// an exception of any other type propagates and fails the test.
template <class Error>
std::string polyphoneFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

// Views into `text`, which must outlive them.
std::vector<std::string_view> splitCharacters(const std::string& text) { return platform::splitIntoCharacters(text); }

// Builds a model from the given bundle but always pairs it with the fixture vocab and catalog, so
// variant bundles differ only in the network.
std::unique_ptr<MandarinG2pwModel> polyphoneModel(const fs::path& bundle = g2pwFixtures / "g2pw/g2pw.mlmodelc") {
    return std::make_unique<MandarinG2pwModel>(
        coreml::MLModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly)),
        Tokenizer::load(g2pwFixtures / "g2pw/vocab.txt"), Catalog::load(g2pwFixtures / "g2pw/POLYPHONIC_CHARS.txt"));
}

}  // namespace

TEST(MandarinPolyphoneCatalog, ReadsLabelsSortedAndCandidatesInFileOrder) {
    // The input mixes CRLF endings, a comment line, blank and whitespace-only lines, tab and
    // multi-space separators, trailing spaces and a duplicate line, and all of them must be
    // tolerated.
    const Catalog catalog("# readings\r\n\n  \t \n行 ㄒㄧㄥˊ\r\n长\tㄓㄤˇ\n行  ㄏㄤˊ \n行 ㄒㄧㄥˊ\n长 ㄔㄤˊ\n");
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "长"}));
    // Labels are sorted and unique across all characters, so a label id is an index into this
    // list: ㄏㄤˊ is 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2 and ㄔㄤˊ 3.
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    // Candidates are label ids in file order: for 行, ㄒㄧㄥˊ (id 1) was read before ㄏㄤˊ (id 0),
    // giving {1, 0}.
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{1, 0}));  // the repeated reading once
    EXPECT_EQ(*catalog.candidates("长"), (std::vector<int>{2, 3}));
    EXPECT_EQ(catalog.candidates("好"), nullptr);
    // Characters are indexed by their sorted position, so 行 is 0 and 长 is 1.
    EXPECT_EQ(catalog.charIndex().at("长"), 1);
    EXPECT_EQ(catalog.bopomofo(2), "ㄓㄤˇ");
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄓㄤ3");
    // Ids outside the label range, whether negative or equal to the label count, give nullopt
    // instead of throwing.
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(4), std::nullopt);

    // A line with a hanzi but no reading fails, even when only whitespace follows the hanzi.
    EXPECT_EQ(polyphoneFailure<Catalog::LoadError>([] { Catalog("行\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(polyphoneFailure<Catalog::LoadError>([] { Catalog("行  \t\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(polyphoneFailure<Catalog::LoadError>([] { Catalog("行行 ㄏㄤˊ\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行行'");

    // The tone marks ˊ ˇ ˋ ˙ map to digits 2 to 5, an unmarked label gets 1, and the empty label
    // stays empty.
    const std::vector<std::pair<std::string, std::string>> digits = {{"ㄏㄤˊ", "ㄏㄤ2"},    {"ㄓㄤˇ", "ㄓㄤ3"},
                                                                     {"ㄎㄨˋ", "ㄎㄨ4"},    {"ㄌㄜ˙", "ㄌㄜ5"},
                                                                     {"ㄒㄧㄥ", "ㄒㄧㄥ1"}, {"", ""}};
    for (const auto& [label, form] : digits) EXPECT_EQ(Catalog::toneDigitForm(label), form);
}

TEST(MandarinBertTokenizer, OneTokenPerCharacterPaddedToTheLength) {
    // Ids are line numbers counted from 0, so the empty line still uses up id 2 and 你 appears
    // twice.
    const std::string lines = "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n你\n好\n你\n";
    const Tokenizer tokenizer = Tokenizer::parse(lines);
    std::string crlf;
    // Rewrites every LF as CRLF to check that the parser drops the carriage returns.
    for (const char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(Tokenizer::parse(crlf).vocab(), tokenizer.vocab());
    EXPECT_EQ(tokenizer.clsId(), 3);           // the empty line took id 2
    EXPECT_EQ(tokenizer.vocab().at("你"), 7);  // the later line wins
    // Eight lines give seven keys, because the second 你 overwrites the first.
    EXPECT_EQ(tokenizer.vocab().size(), 7u);

    EXPECT_EQ(polyphoneFailure<Tokenizer::LoadError>([] { Tokenizer::parse("[PAD]\n[UNK]\n[CLS]\n"); }),
              "BERT vocab is missing required special token '[SEP]'");
    // With an empty vocab the error names [CLS], so [CLS] is checked before [SEP].
    EXPECT_EQ(polyphoneFailure<Tokenizer::LoadError>([] { Tokenizer::parse(""); }),
              "BERT vocab is missing required special token '[CLS]'");

    // "x" is not in the vocab and becomes [UNK] (1), giving [CLS]=3, 你=7, [UNK]=1, 好=6, [SEP]=4
    // and then [PAD]=0.
    const auto short3 = tokenizer.encode(splitCharacters("你x好"));
    EXPECT_EQ(std::vector<std::int32_t>(short3.inputIds.begin(), short3.inputIds.begin() + 6),
              (std::vector<std::int32_t>{3, 7, 1, 6, 4, 0}));
    EXPECT_EQ(short3.inputIds.size(), 512u);
    // From index 5 on, all 507 slots are padding, and only the five real tokens carry mask 1.
    EXPECT_EQ(std::count(short3.inputIds.begin() + 5, short3.inputIds.end(), 0), 507);
    EXPECT_EQ(std::count(short3.attentionMask.begin(), short3.attentionMask.end(), 1), 5);
    EXPECT_EQ(short3.attentionMask.size(), 512u);
    // Each character's token position is shifted by one for the leading [CLS].
    EXPECT_EQ(short3.tokenPositionForChar, (std::vector<int>{1, 2, 3}));

    std::string long600;
    for (int i = 0; i < 600; ++i) long600 += "好";
    // 600 characters are cut to 510, so that [CLS] and [SEP] fill the 512 slots; the last slot
    // holds [SEP] and no slot is masked.
    const auto cut = tokenizer.encode(splitCharacters(long600));
    EXPECT_EQ(cut.inputIds.size(), 512u);
    EXPECT_EQ(cut.inputIds.back(), tokenizer.sepId());
    EXPECT_EQ(cut.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(cut.attentionMask, std::vector<std::int32_t>(512, 1));
    EXPECT_EQ(cut.tokenTypeIds, std::vector<std::int32_t>(512, 0));
    // With the length argument set to 1 there is no room for even one character between [CLS] and
    // [SEP], so encode refuses the call.
    EXPECT_THROW(tokenizer.encode(splitCharacters("你"), 1), std::invalid_argument);
}

TEST(MandarinG2pwModel, EachListedTargetIsScoredOnceAgainstItsCandidates) {
    auto model = polyphoneModel();
    const std::string text = "你行长了得好银";
    const auto chars = splitCharacters(text);
    // 好 at index 5 is not in the catalog, and -1, 7 and 99 fall outside the seven characters, so
    // only indexes 1 to 4 are scored.
    const std::vector<int> targets = {1, 2, 3, 4, 5, -1, 7, 99};  // 好 is not listed; -1, 7 and 99 lie outside
    const auto chosen = model->disambiguate(chars, targets);
    EXPECT_EQ(chosen, (std::map<int, std::string>{{1, "ㄏㄤˊ"}, {2, "ㄓㄤˇ"}, {3, "ㄌㄧㄠˇ"}, {4, "ㄉㄜˊ"}}));
    // A second model over a bundle held here lets the test read that bundle's prediction count.
    const auto bundle =
        coreml::MLModel::load(g2pwFixtures / "g2pw/g2pw.mlmodelc",
                              MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly));
    auto counted = std::make_unique<MandarinG2pwModel>(bundle, Tokenizer::load(g2pwFixtures / "g2pw/vocab.txt"),
                                                       Catalog::load(g2pwFixtures / "g2pw/POLYPHONIC_CHARS.txt"));
    counted->disambiguate(chars, targets);
    // Four scored targets make four predictions, one run for each target.
    EXPECT_EQ(bundle->predictionCount(), 4u);
    // An empty target list makes no prediction at all.
    EXPECT_TRUE(counted->disambiguate(chars, {}).empty());
    EXPECT_EQ(bundle->predictionCount(), 4u);

    // Past the tokenizer's 510 characters a polyphone keeps its place but is skipped.
    std::string longText;
    // 510 fillers put 行 at index 510, the first character past what the tokenizer keeps.
    for (int i = 0; i < 510; ++i) longText += "好";
    longText += "行";
    EXPECT_TRUE(counted->disambiguate(splitCharacters(longText), std::vector<int>{510}).empty());
    EXPECT_EQ(bundle->predictionCount(), 4u);

    // Half-precision scores in a padded layout choose the same; equal scores go to the first candidate listed.
    EXPECT_EQ(polyphoneModel(g2pwFixtures / "Variants/float16Padded.mlmodelc")->disambiguate(chars, targets), chosen);
    EXPECT_EQ(polyphoneModel(g2pwFixtures / "Variants/tiedScores.mlmodelc")->disambiguate(chars, targets),
              (std::map<int, std::string>{{1, "ㄒㄧㄥˊ"}, {2, "ㄔㄤˊ"}, {3, "ㄌㄜ˙"}, {4, "ㄉㄜˊ"}}));
}

TEST(MandarinG2pwModel, BadOutputsInputsAndPredictionsFailTheCall) {
    const std::string text = "行";
    const auto chars = splitCharacters(text);
    EXPECT_EQ(polyphoneFailure<MandarinG2pwModel::InferenceError>([&] {
                  polyphoneModel(g2pwFixtures / "Variants/noLogits.mlmodelc")->disambiguate(chars, std::vector<int>{0});
              }),
              "g2pW model output 'logits' is missing");
    const auto model = polyphoneModel();
    const auto encoded = model->tokenizer().encode(chars);
    // Drops the last id, leaving 511 values against the model's [1, 512] input shape.
    std::vector<std::int32_t> short511(encoded.inputIds.begin(), encoded.inputIds.end() - 1);
    EXPECT_EQ(polyphoneFailure<MandarinG2pwModel::InferenceError>(
                  [&] { model->runOnce(short511, encoded.attentionMask, encoded.tokenTypeIds, 1); }),
              "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 511");
    // A bundle whose target input declares two positions is rejected by Core ML with
    // featureShapeMismatch, not by the model's own InferenceError.
    try {
        polyphoneModel(g2pwFixtures / "Variants/pairTarget.mlmodelc")->disambiguate(chars, std::vector<int>{0});
        ADD_FAILURE() << "a model declaring two target positions ran";
    } catch (const coreml::MLModelError& error) {
        EXPECT_EQ(error.code(), coreml::MLModelError::Code::featureShapeMismatch);
    }
}

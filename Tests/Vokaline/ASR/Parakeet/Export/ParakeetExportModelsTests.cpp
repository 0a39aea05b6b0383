/*
 * Tests loading a model export from a folder. The fixture export loads with the widths its graphs
 * declare, and config.json may leave keys out and take defaults. Parts that disagree, a missing
 * file, a malformed vocabulary and a config the recognizer cannot run are each refused with an
 * AsrModelsError whose kind and text are checked. ExportFolder builds variants by linking every
 * fixture file into a temporary folder and writing one file anew, so each case changes a single
 * part. The vocabulary and config readers are also called alone, on files written into a temporary
 * folder.
 */
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = VOKALINE_PARAKEET_EXPORT_DIR;
const fs::path exportFolder = fixtures / "export";

// The fixture export with `name` written anew; the other files are links.
class ExportFolder {
public:
    // Every entry except `name` is linked rather than copied, so the model files are shared with
    // the fixture. `name` is then written as given; if the export has no such file, it is added.
    ExportFolder(const std::string& name, const std::string& contents) {
        for (const auto& entry : fs::directory_iterator(exportFolder))
            if (entry.path().filename() != name) fs::create_symlink(entry.path(), folder_ / entry.path().filename());
        writeFile(folder_ / name, contents);
    }
    const fs::path& path() const { return folder_.path(); }

private:
    // Holds the links and the rewritten file for as long as the ExportFolder lives.
    TemporaryFolder folder_;
};

}  // namespace

TEST(ParakeetExportModels, LoadsTheExportWithTheWidthsItsGraphsDeclare) {
    const ParakeetExportModels models = ParakeetExportModels::load(exportFolder);
    // 32 is the encoder frame width. 16 and 2 are the decoder state width and layer count, which a
    // TdtDecoderState must match to be continued.
    EXPECT_EQ(models.encoderWidth, 32);
    EXPECT_EQ(models.stateWidth, 16);
    EXPECT_EQ(models.stateLayers, 2);
    // The blank is the last vocab.txt line and is not kept among the pieces. So 40 pieces take ids
    // 0 to 39 and the blank takes 40.
    EXPECT_EQ(models.vocabulary.blankId, 40);
    EXPECT_EQ(models.vocabulary.pieces.size(), 40u);
    EXPECT_EQ(models.vocabulary.pieces.at(0), "\u2581ka");
    EXPECT_EQ(models.config.maxTokensPerStep, 10);
    // With default options the int8 encoder graph is loaded; the float32 one is chosen through
    // Options.
    EXPECT_EQ(models.encoder->folder(), exportFolder / "encoder-model.int8.onnx");
    const auto& encoderOutputs = models.encoder->modelDescription().outputNames;
    EXPECT_NE(std::find(encoderOutputs.begin(), encoderOutputs.end(), "encoder"), encoderOutputs.end());
    EXPECT_NE(std::find(encoderOutputs.begin(), encoderOutputs.end(), "encoder_length"), encoderOutputs.end());
}

TEST(ParakeetExportModels, ConfigKeysMayBeMissing) {
    // Only max_tokens_per_step is given, so the other keys fall back to their defaults, and the
    // unknown key is ignored rather than refused.
    const ExportFolder folder("config.json", R"({"max_tokens_per_step": 3, "unknown": [1]})");
    const ParakeetExportModels models = ParakeetExportModels::load(folder.path());
    EXPECT_EQ(models.config.modelType, "nemo-conformer-tdt");
    EXPECT_EQ(models.config.featuresSize, 128);
    EXPECT_EQ(models.config.subsamplingFactor, 8);
    EXPECT_EQ(models.config.maxTokensPerStep, 3);
}

TEST(ParakeetExportModels, RefusesAnExportWhosePartsDisagree) {
    struct Case {
        std::string variant;
        AsrModelsError::Kind kind;
        std::string text;
    };
    // Each variant folder differs from the export in one part. The text is matched as a substring
    // of what(), which may carry a prefix. In vocab-count, 46 logits less 5 durations leaves 41
    // token outputs against 40 lines.
    const std::vector<Case> cases = {
        {"joint-width", AsrModelsError::Kind::shapeMismatch,
         "ASR model shapes do not match: decoder_joint-model.onnx input 'encoder_outputs' frame width is 40, but "
         "encoder-model.int8.onnx output 'encoder' frame width is 32"},
        {"no-blank", AsrModelsError::Kind::vocabularyInvalid, "no \"<blk>\" line"},
        {"blank-not-last", AsrModelsError::Kind::vocabularyInvalid,
         "\"<blk>\" is on line 1, not on the last line (41)"},
        {"vocab-count", AsrModelsError::Kind::vocabularyInvalid,
         "vocab.txt has 40 pieces with the blank, but decoder_joint-model.onnx output 'outputs' gives 41 token "
         "outputs (46 logits less 5 durations)"},
        {"config-malformed", AsrModelsError::Kind::configurationInvalid, "config.json: not valid JSON"},
        {"config-types", AsrModelsError::Kind::configurationInvalid,
         "config.json: \"features_size\" is not a positive integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const auto error =
            thrownBy<AsrModelsError>([&] { ParakeetExportModels::load(fixtures / "variants" / c.variant); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
}

TEST(ParakeetExportModels, NamesTheFirstMissingFile) {
    TemporaryFolder folder;
    // Every file except vocab.txt is linked, so vocab.txt is the only missing file. The error's
    // text is then the bare file name.
    for (const auto& entry : fs::directory_iterator(exportFolder))
        if (entry.path().filename() != "vocab.txt") fs::create_symlink(entry.path(), folder / entry.path().filename());
    const auto missing = thrownBy<AsrModelsError>([&] { ParakeetExportModels::load(folder.path()); });
    EXPECT_EQ(missing.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(missing.text(), "vocab.txt");
    // vocab.txt is still missing here, so naming the data file shows that a float32 load checks
    // for it before vocab.txt.
    fs::remove(folder / "encoder-model.onnx.data");
    const auto data = thrownBy<AsrModelsError>([&] {
        ParakeetExportModels::load(folder.path(), {ParakeetExportModels::EncoderPrecision::float32, {}});
    });
    EXPECT_EQ(data.text(), "encoder-model.onnx.data");
}

TEST(ParakeetExportVocabulary, ReadsPieceIdLinesAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    // Accepted are LF or CRLF endings and a last line without a newline. Ids must count up from 0
    // line by line, and the blank must be last. Each line must be a piece, a space and a plain
    // decimal id, so a blank line fails. An empty file has no blank.
    const std::vector<Case> cases = {
        {"\u2581a 0\nb 1\r\n<blk> 2\n", ""},
        {"\u2581a 0\nb 1\n<blk> 2", ""},
        {"\u2581a 0\n\u2581b 0\n<blk> 2\n", "line 2 has id 0, expected 1"},
        {"\u2581a 1\n<blk> 2\n", "line 1 has id 1, expected 0"},
        {"\u2581a 0\n<blk> 1\nb 2\n", "\"<blk>\" is on line 2, not on the last line (3)"},
        {"\u2581a\n<blk> 1\n", "line 1 is not \"piece id\""},
        {"\u2581a 0x\n<blk> 1\n", "line 1 is not \"piece id\""},
        {"\u2581a 0\n\n<blk> 1\n", "line 2 is not \"piece id\""},
        {"", "no \"<blk>\" line"},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(folder / "vocab.txt", c.text);
        if (c.error.empty()) {
            const auto vocabulary = ParakeetExportVocabulary::read(folder / "vocab.txt");
            EXPECT_EQ(vocabulary.blankId, 2);
            EXPECT_EQ(vocabulary.pieces, (Vocabulary{{0, "\u2581a"}, {1, "b"}}));
            continue;
        }
        const auto error = thrownBy<AsrModelsError>([&] { ParakeetExportVocabulary::read(folder / "vocab.txt"); });
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::vocabularyInvalid);
        EXPECT_EQ(error.file(), folder / "vocab.txt");
        EXPECT_EQ(error.text(), c.error);
    }
}

TEST(ParakeetExportConfig, RefusesWhatTheRecognizerCannotRun) {
    // The top level must be an object. The model type must be the TDT one. features_size must
    // equal the front end's 128 and subsampling_factor must be 8. max_tokens_per_step must be a
    // positive integer, so both 0 and 2.5 fail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1, 2]", "not a JSON object"},
        {R"({"model_type": 3})", "\"model_type\" is not a string"},
        {R"({"model_type": "nemo-conformer-ctc"})",
         "model type \"nemo-conformer-ctc\" is not a token-and-duration transducer (\"nemo-conformer-tdt\")"},
        {R"({"features_size": 80})", "\"features_size\" is 80, the front end makes 128"},
        {R"({"subsampling_factor": 4})", "\"subsampling_factor\" is 4, the recognizer's frames are 8"},
        {R"({"max_tokens_per_step": 0})", "\"max_tokens_per_step\" is not a positive integer"},
        {R"({"max_tokens_per_step": 2.5})", "\"max_tokens_per_step\" is not a positive integer"},
    };
    TemporaryFolder folder;
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        writeFile(folder / "config.json", text);
        const auto error = thrownBy<AsrModelsError>([&] { ParakeetExportConfig::read(folder / "config.json"); });
        EXPECT_EQ(error.kind(), AsrModelsError::Kind::configurationInvalid);
        EXPECT_EQ(error.text(), reason);
    }
    fs::remove(folder / "config.json");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does, so the test
    // only finishes if the reader refuses a non-regular file without a blocking open.
    ASSERT_EQ(mkfifo((folder / "config.json").c_str(), 0600), 0);  // refused, never waited on
    EXPECT_EQ(thrownBy<AsrModelsError>([&] { ParakeetExportConfig::read(folder / "config.json"); }).kind(),
              AsrModelsError::Kind::configurationInvalid);
}

/*
 * Checks PocketTtsConstantsLoader against a fixture pack and against damaged copies of it. The
 * loader reads bos_emb.bin, text_embed_table.bin, tokenizer.model and the optional
 * bos_before_voice.bin from constants_bin into a PocketTtsConstantsBundle, and loads voices from
 * <name>.safetensors after cleaning the name. Expected failures are captured as optional LoadError
 * values, so a case that loads and a case that fails compare in one EXPECT_EQ, while unreadable
 * files surface as platform::PosixError codes. Each damaging case starts from a fresh
 * ConstantsPack or restores the file it replaced, so no case sees another's damage.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "TestPaths.h"
#include "Vokaline/Support/TestHelpers.h"
#include "Vokaline/TTS/PocketTTS/Assets/LoadErrorPrinting.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using lorvane::testing::makeSparseFile;

namespace vokaline {

namespace {

using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using LoadError = PocketTtsConstantsLoader::LoadError;

// The fixture pack's constants_bin folder holds the four constant files and the test voices.
const std::filesystem::path fixturePack = std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Pack";

// A copy of the fixture pack's constant files (not its voices) to damage.
class ConstantsPack {
public:
    // Copies only the four constants; the voice tests read the fixture pack directly.
    ConstantsPack() {
        std::filesystem::create_directory(constants());
        for (const char* name : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model", "bos_before_voice.bin"})
            std::filesystem::copy_file(fixturePack / "constants_bin" / name, constants() / name);
    }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path constants() const { return folder_ / "constants_bin"; }
    // Replaces a constant with byteCount zero bytes, since only the size matters to the checks
    // that use it.
    void write(const std::string& name, std::size_t byteCount) const {
        writeFile(constants() / name, std::string(byteCount, '\0'));
    }

private:
    TemporaryFolder folder_;
};

// An empty optional means load returned; only LoadError is caught, so a platform error ends the
// test.
std::optional<LoadError> constantsLoadFailure(const std::function<void()>& load) {
    try {
        load();
    } catch (const LoadError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(PocketTtsConstantsLoader, LoadsTheFourConstantsOfAPack) {
    platform::ScopedSystemLogRecorder log;
    const PocketTtsConstantsBundle bundle = PocketTtsConstantsLoader::load(fixturePack);

    // In the fixture, bosEmbedding[i] is i/32 - 0.5, so index 0 gives -0.5 and index 31 gives
    // 0.46875.
    ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.bosEmbedding[0], -0.5f);
    EXPECT_EQ(bundle.bosEmbedding[31], 31.0f / 32 - 0.5f);
    // The table has 48 rows of 1024, and element [row*1024 + col] holds row + col/1024.
    ASSERT_EQ(bundle.textEmbedTable.size(), 48u * 1024);
    EXPECT_EQ(bundle.textEmbedTable[3 * 1024 + 512], 3.5f);  // row 3, column 512
    EXPECT_EQ(bundle.textEmbedTable.back(), 47 + 1023.0f / 1024);
    EXPECT_EQ(bundle.tokenizer.pieces().size(), 8u);
    ASSERT_TRUE(bundle.bosBeforeVoice.has_value());
    ASSERT_EQ(bundle.bosBeforeVoice->size(), 1024u);
    EXPECT_EQ((*bundle.bosBeforeVoice)[256], 0.75f);
    // The message names the pack folder only, not its full path.
    EXPECT_TRUE(log->contains(platform::SystemLogType::info, "Loaded PocketTTS constants from Pack"));
    EXPECT_EQ(log->entries().back().category, "PocketTtsConstantsLoader");
}

TEST(PocketTtsConstantsLoader, APackWithoutTheVoicePrefixVectorLoadsWithoutIt) {
    const ConstantsPack pack;
    std::filesystem::remove(pack.constants() / "bos_before_voice.bin");
    platform::ScopedSystemLogRecorder log;
    // Appending an empty part leaves the path ending in a separator; the log at the end still
    // names the folder, so that trailing separator does not change the reported name.
    const PocketTtsConstantsBundle bundle = PocketTtsConstantsLoader::load(pack.path() / "");
    EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
    EXPECT_TRUE(log->contains(platform::SystemLogType::debug,
                              "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill "
                              "will fail until the language pack is updated"));
    EXPECT_TRUE(log->contains("Loaded PocketTTS constants from " + pack.path().filename().string()));
}

TEST(PocketTtsConstantsLoader, ConstantFilesOfTheWrongSizeOrMissing) {
    struct Case {
        std::string file;
        std::optional<std::size_t> byteCount;  // none removes the file
        std::optional<LoadError> expected;     // none loads
    };
    // Element counts are bytes / 4 rounded down: 131 bytes give 32, 132 give 33, 127 give 31, and
    // 4099 give 1024 while 4095 give 1023. The table takes any whole number of 1024-wide rows
    // (4001 loads), while 1025 or 0 elements fail. A missing tokenizer is named with its
    // extension, the other files without.
    const std::vector<Case> cases = {
        {"bos_emb.bin", 131, std::nullopt},  // 1-3 trailing bytes are ignored
        {"bos_emb.bin", 132, LoadError::invalidSize("bos_emb", 32, 33)},
        {"bos_emb.bin", 127, LoadError::invalidSize("bos_emb", 32, 31)},
        {"bos_emb.bin", std::nullopt, LoadError::fileNotFound("bos_emb")},
        {"text_embed_table.bin", 4001 * 1024 * 4, std::nullopt},
        {"text_embed_table.bin", 1025 * 4, LoadError::invalidSize("text_embed_table", 1024, 1025)},
        {"text_embed_table.bin", 0, LoadError::invalidSize("text_embed_table", 1024, 0)},
        {"text_embed_table.bin", std::nullopt, LoadError::fileNotFound("text_embed_table")},
        {"tokenizer.model", std::nullopt, LoadError::fileNotFound("tokenizer.model")},
        {"bos_before_voice.bin", 4099, std::nullopt},
        {"bos_before_voice.bin", 4095, LoadError::invalidSize("bos_before_voice", 1024, 1023)},
    };
    // Every case gets its own fresh copy, so only the one file it changes is damaged.
    for (const Case& testCase : cases) {
        const ConstantsPack pack;
        if (testCase.byteCount)
            pack.write(testCase.file, *testCase.byteCount);
        else
            std::filesystem::remove(pack.constants() / testCase.file);
        const std::optional<LoadError> failure = constantsLoadFailure([&] { PocketTtsConstantsLoader::load(pack.path()); });
        // On a mismatch the message names the file and the loader's error text, or "loaded".
        EXPECT_EQ(failure, testCase.expected) << testCase.file << " " << (failure ? failure->what() : "loaded");
    }

    // A truncated tokenizer model: the tokenizer's own description.
    const ConstantsPack pack;
    // Bytes the tokenizer's parser cannot complete; the resulting LoadError carries the
    // tokenizer's own description.
    writeFile(pack.constants() / "tokenizer.model", std::string("\x0A\x05\x0A\x03", 4));
    EXPECT_EQ(constantsLoadFailure([&] { PocketTtsConstantsLoader::load(pack.path()); }),
              LoadError::tokenizerLoadFailed(
                  "The operation couldn\u2019t be completed. (Vokaline.SentencePieceProto.ParseError error 1.)"));
}

TEST(PocketTtsConstantsLoader, FilesThatCannotBeReadPassThePlatformErrorOn) {
    const ConstantsPack pack;
    const std::filesystem::path constants = pack.constants();
    // Small constants are judged by their size: a huge one is refused without a read.
    makeSparseFile(constants / "bos_emb.bin", 1LL << 30);
    EXPECT_EQ(constantsLoadFailure([&] { PocketTtsConstantsLoader::load(pack.path()); }),
              LoadError::invalidSize("bos_emb", 32, (1LL << 30) / 4));
    // Restores the sound bos_emb so that the platform-error cases below reach their own file.
    std::filesystem::copy_file(fixturePack / "constants_bin" / "bos_emb.bin", constants / "bos_emb.bin",
                               std::filesystem::copy_options::overwrite_existing);

    // Returns the PosixError code, or 0 if the pack loads, so a missing error shows as a code
    // mismatch.
    const auto posixCode = [&] {
        try {
            PocketTtsConstantsLoader::load(pack.path());
        } catch (const platform::PosixError& error) {
            return error.code();
        }
        return 0;
    };
    struct Case {
        std::string file;
        std::function<void(const std::filesystem::path&)> make;
        int code;
    };
    // The 300 MiB files give EFBIG, unlike the oversized bos_emb above, which reports a size
    // error; a FIFO and a directory give type errors.
    const std::vector<Case> cases = {
        {"text_embed_table.bin", [](const auto& file) { makeSparseFile(file, 300LL * 1024 * 1024); }, EFBIG},
        {"tokenizer.model", [](const auto& file) { makeSparseFile(file, 300LL * 1024 * 1024); }, EFBIG},
        {"bos_emb.bin", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         platform::PosixError::inappropriateFileType},
        {"bos_before_voice.bin", [](const auto& file) { std::filesystem::create_directory(file); }, EISDIR},
    };
    for (const Case& testCase : cases) {
        const std::filesystem::path file = constants / testCase.file;
        const std::filesystem::path saved = constants / (testCase.file + ".saved");
        // The good file is moved aside and put back afterwards, so each case damages just one file
        // of an otherwise sound pack.
        std::filesystem::rename(file, saved);
        testCase.make(file);
        EXPECT_EQ(posixCode(), testCase.code) << testCase.file;
        std::filesystem::remove(file);
        std::filesystem::rename(saved, file);
    }
}

TEST(PocketTtsConstantsLoader, LoadsAShippedVoiceByItsCleanedName) {
    platform::ScopedSystemLogRecorder log;
    // "../alba" cleans to "alba", so the path part never reaches the file lookup.
    const PocketTtsVoiceData voice = PocketTtsConstantsLoader::loadVoice("../alba", fixturePack);
    EXPECT_TRUE(log->contains(platform::SystemLogType::info,
                              "Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=125)"));
    EXPECT_EQ(voice.promptLength, 0);
    EXPECT_TRUE(voice.audioPrompt.empty());
    ASSERT_TRUE(voice.cacheSnapshot.has_value());
    const PocketTtsVoiceCacheSnapshot& snapshot = *voice.cacheSnapshot;
    EXPECT_EQ(snapshot.cacheSeqLen, 125);
    ASSERT_EQ(snapshot.layers.size(), 6u);
    for (std::size_t layer = 0; layer < 6; ++layer) {
        const auto& cache = snapshot.layers[layer];
        // Each layer's offset is 100 plus its index.
        EXPECT_EQ(cache.offset, 100 + static_cast<std::int64_t>(layer));
        // Each layer holds 2 * 125 * 16 * 64 = 256000 floats.
        ASSERT_EQ(cache.cache.size(), 2u * 125 * 16 * 64);
        // [kind 1, 0, row 7, head 3, column 5] holds layer * 1000 + 500 + 7 + 5 / 64.
        const std::size_t index = ((1 * 125 + 7) * 16 + 3) * 64 + 5;
        EXPECT_EQ(cache.cache[index], layer * 1000 + 507 + 5.0f / 64) << layer;
    }

    // In the 24-layer voice, the last layer has offset 123 and its first value is 23 * 1000.
    const PocketTtsVoiceData deep = PocketTtsConstantsLoader::loadVoice("deep_24", fixturePack);
    ASSERT_EQ(deep.cacheSnapshot->layers.size(), 24u);
    EXPECT_EQ(deep.cacheSnapshot->layers[23].offset, 123);
    EXPECT_EQ(deep.cacheSnapshot->layers[23].cache.front(), 23000.0f);
}

TEST(PocketTtsConstantsLoader, VoiceNamesKeepLettersNumbersAndUnderscores) {
    // Letters, numbers and underscores are kept by Unicode class, so Arabic-Indic digits, ½ and Ⅻ
    // stay, while punctuation, spaces and slashes go ("/etc/passwd" becomes "etcpasswd"). A
    // combining mark follows its cluster: it is kept after "e" and dropped when it leads.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../alba", "alba"},
        {"a-b c.d", "abcd"},
        {"deep_24", "deep_24"},
        {"\u00e9mile", "\u00e9mile"},
        {"e\u0301", "e\u0301"},  // a cluster goes by its first scalar
        {"\u0301x", "x"},
        {"\u0661\u0662", "\u0661\u0662"},  // Arabic-Indic digits
        {"\u00bd\u216b", "\u00bd\u216b"},  // numbers that are not digits
        {"/etc/passwd", "etcpasswd"},
        {"--", ""},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(PocketTtsConstantsLoader::cleanedVoiceName(name), cleaned);

    // A name that cleans to nothing is refused before any file lookup, and the message quotes the
    // raw name.
    EXPECT_EQ(constantsLoadFailure([] { PocketTtsConstantsLoader::loadVoice("--", fixturePack); }),
              LoadError::fileNotFound("invalid voice name: --"));
    // A voice that is not on disk is reported by its cleaned file name.
    EXPECT_EQ(constantsLoadFailure([] { PocketTtsConstantsLoader::loadVoice("../ghost", fixturePack); }),
              LoadError::fileNotFound("ghost.safetensors"));

    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "constants_bin");
    // A 300 MiB sparse voice file is refused by the read limit with EFBIG.
    makeSparseFile(folder / "constants_bin" / "alba.safetensors", 300LL * 1024 * 1024);
    try {
        PocketTtsConstantsLoader::loadVoice("alba", folder.path());
        ADD_FAILURE() << "loaded a voice over the read limit";
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
}

TEST(PocketTtsConstantsLoader, ErrorsDescribeTheirCaseAndPayload) {
    EXPECT_STREQ(LoadError::invalidSize("bos_emb", 32, 33).what(),
                 "invalidSize(\"bos_emb\", expected: 32, actual: 33)");
    EXPECT_STREQ(LoadError::fileNotFound("tokenizer.model").what(), "fileNotFound(\"tokenizer.model\")");
    EXPECT_STREQ(LoadError::malformed("a \"b\"").what(), "malformed(\"a \\\"b\\\"\")");
    EXPECT_STREQ(LoadError::tokenizerLoadFailed("x").what(), "tokenizerLoadFailed(\"x\")");
}

}  // namespace
}  // namespace vokaline

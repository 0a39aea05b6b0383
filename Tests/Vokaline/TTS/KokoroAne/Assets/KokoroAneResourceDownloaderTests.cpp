/*
 * Exercises the Kokoro ANE resource downloader against the hub fixture: stage sets, shared G2P
 * assets, voice packs, Mandarin dictionaries, jieba tables, g2pW files and the English lexicon.
 * Each test serves files into the Kokoro repository on the hub, calls one ensure method, and then
 * checks the files on disk, the hub's request log and the downloader's log lines. Repeated calls
 * show what counts as cached and what is fetched again. Offline mode and a refusing port show
 * which failures throw and which are logged and turned into nullopt.
 */
#include "LocalServer/RefusingPort.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"

#include <cstdlib>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::readFile;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
using lorvane::testing::kokoroRepository;
using lorvane::testing::OfflineSwitch;

namespace {

class KokoroResources : public HubTest {
protected:
    // The default cache root below whatever HOME the fixture provides, used by calls that pass no
    // models folder.
    fs::path cacheModels() const { return fs::path(std::getenv("HOME")) / ".cache/vokaline/Models"; }

    // The variant folder's stage set, vocabulary and voices on the hub.
    void serveSet(const std::string& folder, const std::vector<std::string>& voices) {
        // One model.onnx per stage bundle, named by bundleName, plus vocab.json and each listed
        // voice under the folder, so the hub holds a complete set.
        for (const auto stage : kokoro_ane_stage::allCases)
            hub.addFile(kokoroRepository,
                        folder + "/" + std::string(kokoro_ane_stage::bundleName(stage)) + "/model.onnx", "graph");
        hub.addFile(kokoroRepository, folder + "/vocab.json", "{}");
        for (const auto& voice : voices) hub.addFile(kokoroRepository, folder + "/" + voice, "voice");
    }

    // Only the downloader's own messages, in the order they were logged.
    std::vector<std::string> downloaderLog() { return log->messages("KokoroAneResourceDownloader"); }
    std::string fileURL(const std::string& path) const {
        // The full URL of a repository file, as the debug log line quotes it.
        return hub.baseURL() + ModelHub::filePath(kokoroRepository, path);
    }
};

}  // namespace

TEST_F(KokoroResources, EnglishSetIsDownloadedOnceThenServedFromTheCache) {
    serveSet("ANE", {"af_heart.bin", "af_bella.bin"});
    const fs::path expected = cacheModels() / "kokoro-82m-coreml/ANE";

    // With no folder given, the english set lands under the default cache, in the repository's
    // name and then ANE.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english), expected);
    EXPECT_TRUE(logged("Downloading Kokoro models (english) from HuggingFace..."));
    EXPECT_TRUE(fs::exists(expected / "KokoroTail.mlmodelc/model.onnx"));
    EXPECT_TRUE(fs::exists(expected / "af_bella.bin")) << "every voice pack of the folder comes along";

    // The second call, with everything in place, makes no request at all.
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english), expected);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("Kokoro models (english) found in cache at " + expected.string()));

    // A bundle folder without its program is no cache: that file alone comes again.
    fs::remove(expected / "KokoroVocoder.mlmodelc/model.onnx");
    // Only the missing vocoder program is requested again; the tail's program, still present, is
    // not.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english), expected);
    EXPECT_TRUE(fs::exists(expected / "KokoroVocoder.mlmodelc/model.onnx"));
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(kokoroRepository, "ANE/KokoroVocoder.mlmodelc/model.onnx")), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(kokoroRepository, "ANE/KokoroTail.mlmodelc/model.onnx")), 0u);
}

TEST_F(KokoroResources, MandarinSetLackingOneFileIsDownloadedWhole) {
    serveSet("ANE-zh", {"voices/zf_001.bin"});
    hub.addFile(kokoroRepository, "ANE-zh/g2pw/g2pw.mlmodelc/model.onnx", "graph");
    // Everything of the set is written locally except the g2pw bundle that the hub also serves, so
    // the call must still go to the hub.
    const fs::path folder = models.path() / "kokoro-82m-coreml/ANE-zh";
    fs::create_directories(folder / "voices");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / "voices/zf_001.bin", "voice");
    for (const auto stage : kokoro_ane_stage::allCases)
        writeFile(folder / kokoro_ane_stage::bundleName(stage) / "model.onnx", "graph");

    // Passing models.path() puts the set there instead of in the default cache.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::mandarin, models.path()), folder);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(fs::exists(folder / "g2pw/g2pw.mlmodelc/model.onnx"));
}

TEST_F(KokoroResources, SharedG2PModelsComeFromTheRepositoryRoot) {
    // The G2P encoder, decoder and vocab live at the repository root, not in a variant folder, and
    // land in a kokoro folder under the models path.
    hub.addFile(kokoroRepository, "G2PEncoder.mlmodelc/model.onnx", "encoder");
    hub.addFile(kokoroRepository, "G2PDecoder.mlmodelc/model.onnx", "decoder");
    hub.addFile(kokoroRepository, "g2p_vocab.json", "{}");
    KokoroAneResourceDownloader::ensureG2PAssets(models.path());
    EXPECT_TRUE(logged("Downloading shared kokoro G2P assets from HuggingFace..."));
    EXPECT_EQ(readFile(models.path() / "kokoro/g2p_vocab.json"), "{}");
    hub.clearRequests();
    // A second call finds the assets present and makes no request.
    KokoroAneResourceDownloader::ensureG2PAssets(models.path());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroResources, VoicePacksAreFetchedByTheirSanitisedName) {
    // 522240 bytes is the size a pack must have: 130560 float32 values times 4 bytes, as the size
    // test below reports.
    const std::string pack(522240, '\1');
    hub.addFile(kokoroRepository, "ANE/af_heart.bin", pack);
    hub.addFile(kokoroRepository, "ANE-zh/voices/zf001.bin", pack);
    hub.addFile(kokoroRepository, "ANE-zh/voices/\xC3\xA9.bin", pack);
    const fs::path english = models.path() / "ANE";
    const fs::path mandarin = models.path() / "ANE-zh";

    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("af_heart", english, KokoroAneVariant::english),
              english / "af_heart.bin");
    // The name is sanitised first: ../, the space and ! go, leaving zf001, and a Mandarin pack
    // lives in a voices subfolder.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("../zf 001!", mandarin, KokoroAneVariant::mandarin),
              mandarin / "voices/zf001.bin");
    EXPECT_EQ(readFile(mandarin / "voices/zf001.bin"), pack);
    EXPECT_TRUE(logged("Downloading voice pack 'zf001' (mandarin) from HuggingFace..."));
    // The size is logged in KB: 522240 / 1024 = 510.
    EXPECT_TRUE(logged("Downloaded voice pack 'zf001' (510 KB)"));
    EXPECT_TRUE(log->contains(platform::SystemLogType::debug,
                              "Fetching zf001 voice pack from " + fileURL("ANE-zh/voices/zf001.bin")));
    // A non-ASCII letter, é in UTF-8, is kept as part of the name.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("\xC3\xA9", mandarin, KokoroAneVariant::mandarin),
              mandarin / "voices/\xC3\xA9.bin");

    // Control characters and separators are dropped before the name reaches the hub.
    hub.clearRequests();
    // The control byte and the trailing slash are dropped, so zf_001 is requested; the hub has no
    // such file, so the downloader's own error surfaces.
    EXPECT_THROW(KokoroAneResourceDownloader::ensureVoicePack("zf_\x01"
                                                              "001/",
                                                              mandarin, KokoroAneVariant::mandarin),
                 AssetDownloader::Error);
    EXPECT_EQ(requestedPaths(),
              std::vector<std::string>{ModelHub::filePath(kokoroRepository, "ANE-zh/voices/zf_001.bin")});
}

TEST_F(KokoroResources, VoiceNamesWithoutLettersOrNumbersAreRefused) {
    // When no letter or digit remains, the name is refused before any request, and the message
    // quotes the raw name.
    for (const std::string name : {"", "***", "../..", "\t\n"}) {
        const auto error = thrownBy<KokoroAneError>(
            [&] { KokoroAneResourceDownloader::ensureVoicePack(name, models.path(), KokoroAneVariant::english); });
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()), "KokoroAne download failed: Invalid voice name: " + name);
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroResources, DownloadedVoicePacksOfTheWrongSizeAreNotKept) {
    const fs::path folder = models.path() / "ANE-zh";
    struct Case {
        std::size_t size;
        std::string message;
    };
    // 522236 bytes is 130559 whole floats; 522241 is one byte over the limit and is stopped while
    // it downloads; 7 is not a multiple of 4.
    for (const Case& test :
         {Case{522236, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559"},
          Case{522241, "Response larger than 522240 bytes while downloading zf001 voice pack"},
          Case{7, "KokoroAne voice pack is invalid: file size 7 is not a multiple of sizeof(Float)=4"}}) {
        SCOPED_TRACE(test.size);
        // replyOnce answers only the next request with this body, so each case gets its own size.
        hub.replyOnce(ModelHub::filePath(kokoroRepository, "ANE-zh/voices/zf001.bin"),
                      ModelHub::Reply::answer(200, std::string(test.size, '\0'), "application/octet-stream"));
        try {
            KokoroAneResourceDownloader::ensureVoicePack("zf001", folder, KokoroAneVariant::mandarin);
            FAIL() << "a pack of the wrong size was kept";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), test.message);
        }
        EXPECT_TRUE(fs::is_empty(folder / "voices")) << "nothing written, no temporary file left";
    }
}

TEST_F(KokoroResources, MandarinDictionaryStopsAtTheFirstFailure) {
    const fs::path folder = models.path() / "ANE-zh";
    // Nothing is served, so the first asset, pinyin_phrases.bin, gets a 404, and the second is
    // never requested.
    const auto error =
        thrownBy<AssetDownloader::Error>([&] { KokoroAneResourceDownloader::ensureMandarinG2P(folder); });
    EXPECT_STREQ(error.what(),
                 "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_phrases.bin");
    EXPECT_TRUE(fs::is_empty(folder / "g2p"));
    EXPECT_EQ(requestedPaths(),
              std::vector<std::string>{ModelHub::filePath(kokoroRepository, "ANE-zh/assets/pinyin_phrases.bin")});

    // A dictionary past the 8 MiB default of a plain fetch is kept whole.
    const std::string large(9 * 1024 * 1024, 'p');
    // The 9 MiB file is logged below as 9 * 1024 = 9216 KB.
    hub.addFile(kokoroRepository, "ANE-zh/assets/pinyin_phrases.bin", large);
    hub.addFile(kokoroRepository, "ANE-zh/assets/pinyin_single.bin", "single");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2P(folder), folder / "g2p");
    EXPECT_EQ(readFile(folder / "g2p/pinyin_phrases.bin"), large);
    EXPECT_TRUE(
        logged("Downloading Mandarin G2P asset 'pinyin_phrases.bin' from "
               "Orrisant/kokoro-82m-coreml/ANE-zh/assets/..."));
    EXPECT_TRUE(logged("Cached pinyin_phrases.bin (9216 KB)"));
    // The six-byte file is logged as 0 KB, so the figure is in whole KB.
    EXPECT_TRUE(logged("Cached pinyin_single.bin (0 KB)"));
}

TEST_F(KokoroResources, JiebaTablesKeepWhatArrivedAndRetryOnlyTheRest) {
    const fs::path folder = models.path() / "ANE-zh";
    fs::create_directories(folder / "g2p");
    // start is already on disk, trans is made to fail with 500, and emit is served.
    writeFile(folder / "g2p/jieba_hmm_start.bin", "start");
    hub.addFile(kokoroRepository, "ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    hub.addFile(kokoroRepository, "ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    hub.failWithStatuses(ModelHub::filePath(kokoroRepository, "ANE-zh/assets/jieba_hmm_trans.bin"), {500});

    // One failed table disables HMM segmentation: the method returns nullopt and logs the asset
    // and its error instead of throwing.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(folder), std::nullopt);
    EXPECT_TRUE(
        logged("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 500) while "
               "downloading jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled."));
    // The table already on disk stays, and the failed one leaves no file.
    EXPECT_EQ(readFile(folder / "g2p/jieba_hmm_start.bin"), "start");
    EXPECT_FALSE(fs::exists(folder / "g2p/jieba_hmm_trans.bin"));

    hub.clearRequests();
    // The 500 was given only once; on retry trans and emit are requested, and start, being
    // present, is not.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(folder), folder / "g2p");
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{ModelHub::filePath(kokoroRepository, "ANE-zh/assets/jieba_hmm_trans.bin"),
                                        ModelHub::filePath(kokoroRepository, "ANE-zh/assets/jieba_hmm_emit.bin")}));
}

TEST_F(KokoroResources, G2pwRunsDictOnlyWithoutItsFilesOrBundle) {
    const fs::path folder = models.path() / "ANE-zh";
    // With no g2pW files on the hub, the first one, vocab.txt, fails and the method returns
    // nullopt instead of throwing.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(folder), std::nullopt);
    EXPECT_TRUE(
        logged("g2pW asset 'vocab.txt' unavailable (Unexpected response (status 404) while downloading "
               "Mandarin g2pW asset vocab.txt) \u2014 Mandarin G2P will run dict-only"));

    // With both text files on disk no request is made, but the CoreML bundle is still required.
    writeFile(folder / "g2pw/vocab.txt", "v");
    writeFile(folder / "g2pw/POLYPHONIC_CHARS.txt", "p");
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(folder), std::nullopt);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("g2pW CoreML bundle missing at " + (folder / "g2pw/g2pw.mlmodelc").string() +
                       " \u2014 Mandarin G2P will run dict-only"));

    // An empty bundle folder is not enough; only once model.onnx is inside does the g2pw folder
    // come back.
    fs::create_directories(folder / "g2pw/g2pw.mlmodelc");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(folder), std::nullopt) << "a bundle without its program";
    writeFile(folder / "g2pw/g2pw.mlmodelc/model.onnx", "graph");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(folder), folder / "g2pw");
}

TEST_F(KokoroResources, EnglishLexiconIsFetchedIntoTheKokoroFolderOrGivenUp) {
    const fs::path folder = cacheModels() / "kokoro";
    // With no folder given, the lexicon goes to the kokoro folder of the default cache; a 404
    // yields nullopt and a fallback message.
    const auto missing = KokoroAneResourceDownloader::ensureEnglishLexicon();
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_TRUE(
        logged("English lexicon cache unavailable (Unexpected response (status 404) while downloading "
               "us_lexicon_cache.json) \u2014 falling back to BART G2P only"));

    hub.addFile(kokoroRepository, "us_lexicon_cache.json", R"({"lower": {"a": "ə"}})");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(), folder);
    // The last two downloader lines are the download and the cached path, in that order.
    const auto lines = downloaderLog();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 2, lines.end()),
        (std::vector<std::string>{"Downloading us_lexicon_cache.json\u2026",
                                  "Cached us_lexicon_cache.json at " + (folder / "us_lexicon_cache.json").string()}));

    // Offline, with the file already cached, the call returns the folder without contacting the
    // hub.
    OfflineSwitch offline;
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(), folder);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroResources, OfflineRefusesMissingFilesAndServesPresentOnes) {
    const fs::path folder = models.path() / "ANE-zh";
    hub.addFile(kokoroRepository, "ANE-zh/voices/zf001.bin", std::string(522240, '\0'));
    // The hub has the pack, but offline mode blocks the fetch before any request.
    OfflineSwitch offline;

    const auto error = thrownBy<OfflineError>(
        [&] { KokoroAneResourceDownloader::ensureVoicePack("zf001", folder, KokoroAneVariant::mandarin); });
    EXPECT_STREQ(error.what(), "Vokaline offline mode: fetchData(zf001 voice pack) blocked");
    // The optional assets fail softly offline: each gives nullopt and logs the blocked call, while
    // the voice pack above throws.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(folder), std::nullopt);
    EXPECT_TRUE(
        logged("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (Vokaline offline mode: fetchData(jieba "
               "HMM asset jieba_hmm_start.bin) blocked); HMM segmentation disabled."));
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(folder), std::nullopt);
    EXPECT_TRUE(
        logged("g2pW asset 'vocab.txt' unavailable (Vokaline offline mode: fetchData(Mandarin g2pW asset "
               "vocab.txt) blocked) \u2014 Mandarin G2P will run dict-only"));
    // The lexicon's blocked call is reported as ensure rather than fetchData.
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models.path()), std::nullopt);
    EXPECT_TRUE(
        logged("English lexicon cache unavailable (Vokaline offline mode: ensure(us_lexicon_cache.json) "
               "blocked) \u2014 falling back to BART G2P only"));

    // A pack already on disk is returned offline even though "present" is not pack-sized.
    writeFile(folder / "voices/zf001.bin", "present");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("zf001", folder, KokoroAneVariant::mandarin),
              folder / "voices/zf001.bin");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroResources, UnreachableHubFailsTheFetchAndLeavesNothing) {
    const fs::path folder = models.path() / "ANE";
    // Connections to this port are refused, so with the base URL pointed at it every hub request
    // fails.
    lorvane::testing::RefusingPort refusing;
    ModelRegistry::setBaseURL(refusing.baseURL());
    EXPECT_ANY_THROW(KokoroAneResourceDownloader::ensureVoicePack("af_heart", folder, KokoroAneVariant::english));
    // Nothing is left in the folder after the failure, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(folder));
}

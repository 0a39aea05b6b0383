/*
 * Drives PocketTtsResourceDownloader against the PocketTtsHubTest fixture, whose fake hub records
 * requested paths and can be told to answer once or always with a given reply, and whose log and
 * progress recorders are read back. ensureModels fetches a language pack under "v2.1/<language>",
 * skips the decoy files, and keeps only the FlowLM step folder that the chosen precision and
 * placement use. A cached pack is returned without requests, though bos_before_voice.bin may be
 * backfilled. ensureVoice and ensureMimiEncoder fetch on demand and then reuse the files on disk.
 * DownloadUtils::enforceOffline is a global switch, so every test that sets it clears it again.
 */
#include "Support/FailureText.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsHubSupport.h"

#include <gtest/gtest.h>

namespace vokaline {
namespace {

namespace fs = std::filesystem;
using lorvane::testing::failureOf;
using PocketTtsResourceDownloaderTest = lorvane::testing::PocketTtsHubTest;
using PocketLanguage = PocketTtsLanguage;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

// Only the downloader's messages, in order, so back() is its latest one.
std::vector<std::string> downloaderLog(platform::ScopedSystemLogRecorder& log) {
    return log->messages("PocketTtsResourceDownloader");
}

TEST_F(PocketTtsResourceDownloaderTest, FetchesAPackWithoutItsDecoysAndKeepsOnlyTheFlowLMItUses) {
    // fp16 on gpu uses flowlm_step.mlmodelc, so the downloaded flowlm_stepv2.mlmodelc is removed
    // afterwards.
    const fs::path root = PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, models.path(),
                                                                    Precision::fp16, Placement::gpu, recordProgress());
    EXPECT_EQ(root, languageRoot());
    EXPECT_TRUE(logged("Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));
    EXPECT_FALSE(progress().empty());
    // None of these is requested or written: a test wav, an .mlpackage tree, .npy constants and a
    // hidden system file.
    for (const char* decoy : {"verify.wav", "x.mlpackage/Data/model.mlmodel", "constants/bos.npy", ".DS_Store"}) {
        EXPECT_FALSE(requested(std::string("v2.1/english/") + decoy)) << decoy;
        EXPECT_FALSE(fs::exists(root / decoy)) << decoy;
    }
    // Nor is the .mlpackage folder itself requested.
    EXPECT_FALSE(requested("v2.1/english/x.mlpackage"));
    EXPECT_TRUE(requested("v2.1/english/constants_bin/bos_emb.bin"));
    EXPECT_TRUE(requested("v2.1/english/cond_prefill.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(fs::exists(root / "flowlm_step.mlmodelc"));
    EXPECT_TRUE(logged("Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"));

    // Cached: no request, no progress.
    hub.clearRequests();
    // Progress count taken now, so that a cached call can be shown to add no report.
    const size_t reports = progress().size();
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, models.path(), Precision::fp16,
                                                        Placement::gpu, recordProgress()),
              root);
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_EQ(progress().size(), reports);
    EXPECT_EQ(downloaderLog(log).back(), "PocketTTS english (fp16) models found in cache");

    // The other precision fetches its own step again (present files are skipped) and drops the first.
    PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, models.path(), Precision::int8, Placement::gpu);
    EXPECT_TRUE(requested("v2.1/english/flowlm_stepv2.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(requested("v2.1/english/constants_bin/bos_emb.bin"));
    EXPECT_TRUE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
    EXPECT_FALSE(fs::exists(root / "flowlm_step.mlmodelc"));

    // The Neural-Engine placement drops the unused step of the gpu one too; a removal that fails is a warning.
    fs::remove_all(root / "flowlm_step_ane.mlmodelc");
    // The ane step was deleted first, so this call must download it. The last argument replaces
    // file removal and throws, so flowlm_stepv2, which fp16 on ane does not use, stays on disk and
    // the failure is logged as a warning.
    PocketTtsResourceDownloader::ensureModels(
        PocketLanguage::english, models.path(), Precision::fp16, Placement::ane, {}, [](const fs::path& item) {
            throw fs::filesystem_error("busy", item, std::make_error_code(std::errc::device_or_resource_busy));
        });
    EXPECT_TRUE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
    const std::string warning = downloaderLog(log).back();
    EXPECT_TRUE(
        warning.starts_with("Failed to remove unused PocketTTS variant flowlm_stepv2.mlmodelc: filesystem error: busy"))
        << warning;
}

TEST_F(PocketTtsResourceDownloaderTest, TheStatePlacementNeedsItsPublishedModel) {
    try {
        // German has no pocket_state.mlmodelc on the hub, so this placement fails with
        // modelNotFound, but only after the rest of the pack has been fetched, as the check on
        // mimi_decoder below shows.
        PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(), Precision::fp16,
                                                  Placement::aneState);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.payload(),
                  "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
                  "Install the Trial 23 multifunction artifact (tarnwheel bench_pipeline_mlstate, "
                  "pocket_flowlm_mf_state.mlmodelc) at " +
                      (languageRoot("german") / "pocket_state.mlmodelc").string() + ".");
    }
    EXPECT_TRUE(fs::exists(languageRoot("german") / "mimi_decoder.mlmodelc"));
    // English on this hub has the state model, so the same placement returns the root.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, models.path(), Precision::fp16,
                                                        Placement::aneState),
              languageRoot());
}

TEST_F(PocketTtsResourceDownloaderTest, ACachedPackGetsItsVoicePrefixFileOnlyWhenItIsSound) {
    const fs::path root = PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(),
                                                                    Precision::fp16, Placement::gpu);
    const fs::path bos = root / "constants_bin" / "bos_before_voice.bin";
    // The hub holds no German bos_before_voice.bin, so the first fetch leaves the file absent.
    EXPECT_FALSE(fs::exists(bos));

    // The hub has none for German: the answer is a warning, and the pack is still returned.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(), Precision::fp16,
                                                        Placement::gpu),
              root);
    // Each call on the cached pack retries the backfill while the file is still missing.
    EXPECT_TRUE(logged("Backfilling bos_before_voice.bin for cached german pack..."));
    EXPECT_TRUE(
        logged("Failed to backfill bos_before_voice.bin for german: Unexpected response (status 404) while "
               "downloading bos_before_voice.bin (german). Cloned-voice v1 prefill will fail until this file "
               "is available; shipped snapshot voices are unaffected."));

    // An error page answered with 200 is not kept.
    const std::string path = "v2.1/german/constants_bin/bos_before_voice.bin";
    // The body is 6 + 5000 + 7 = 5013 bytes, read as 1253 floats, so the loader's size check for
    // 1024 rejects it.
    hub.replyOnce(
        lorvane::testing::ModelHub::filePath(repository, path),
        lorvane::testing::ModelHub::Reply::answer(200, "<html>" + std::string(5000, ' ') + "</html>", "text/html"));
    PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(), Precision::fp16, Placement::gpu);
    EXPECT_FALSE(fs::exists(bos));
    EXPECT_TRUE(
        log->contains("Failed to backfill bos_before_voice.bin for german: invalidSize(\"bos_before_voice\", "
                      "expected: 1024, actual: 1253). Cloned-voice v1 prefill will fail until this file is "
                      "available; shipped snapshot voices are unaffected."));

    // Offline nothing is asked for.
    hub.addFileFromDisk(repository, path, fixtures() / "Pack" / "constants_bin" / "bos_before_voice.bin");
    // The sound file is on the hub now, but offline mode blocks the request.
    hub.clearRequests();
    DownloadUtils::enforceOffline = true;
    PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(), Precision::fp16, Placement::gpu);
    // Cleared straight away so that the following calls reach the hub.
    DownloadUtils::enforceOffline = false;
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_TRUE(
        log->contains("Failed to backfill bos_before_voice.bin for german: Vokaline offline mode: "
                      "fetchData(bos_before_voice.bin (german)) blocked. Cloned-voice v1 prefill will fail "
                      "until this file is available; shipped snapshot voices are unaffected."));

    // Online again, the backfill writes the 4096-byte file with the same bytes as the fixture.
    PocketTtsResourceDownloader::ensureModels(PocketLanguage::german, models.path(), Precision::fp16, Placement::gpu);
    EXPECT_EQ(contentsOf(bos), contentsOf(fixtures() / "Pack" / "constants_bin" / "bos_before_voice.bin"));
    EXPECT_TRUE(logged("Wrote bos_before_voice.bin (4096 bytes)"));
}

TEST_F(PocketTtsResourceDownloaderTest, VoicesAreFetchedByTheirCleanedNameAndCheckedBeforeTheyAreKept) {
    const fs::path root = PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, models.path(),
                                                                    Precision::fp16, Placement::gpu);
    const fs::path constants = root / "constants_bin";
    // The voice files are removed so that ensureVoice must download them.
    fs::remove(constants / "alba.safetensors");
    fs::remove(constants / "deep_24.safetensors");
    hub.clearRequests();

    // "!!!" cleans to nothing and is refused before any request is made.
    EXPECT_EQ(failureOf([&] { PocketTtsResourceDownloader::ensureVoice("!!!", PocketLanguage::english, root); }),
              "Processing failed: Invalid voice name: !!!");
    EXPECT_TRUE(requestedPaths().empty());

    // Offline a missing voice is refused before any request.
    DownloadUtils::enforceOffline = true;
    // Offline, a voice that is not on disk fails before any request is made.
    EXPECT_EQ(failureOf([&] { PocketTtsResourceDownloader::ensureVoice("alba", PocketLanguage::english, root); }),
              "Vokaline offline mode: fetchData(alba voice prompt (english)) blocked");
    DownloadUtils::enforceOffline = false;
    EXPECT_TRUE(requestedPaths().empty());

    // A body that is no voice file is refused and not written; the next call fetches again.
    const std::string albaPath =
        lorvane::testing::ModelHub::filePath(repository, "v2.1/english/constants_bin/alba.safetensors");
    // A 200 reply with an HTML body fails the loader's check and the file is not kept; the next
    // call fetches again, which makes 2 requests in total.
    hub.replyOnce(albaPath, lorvane::testing::ModelHub::Reply::answer(200, "<html>busy</html>", "text/html"));
    EXPECT_THROW(PocketTtsResourceDownloader::ensureVoice("alba", PocketLanguage::english, root),
                 PocketTtsConstantsLoader::LoadError);
    EXPECT_FALSE(fs::exists(constants / "alba.safetensors"));
    const PocketTtsVoiceData alba = PocketTtsResourceDownloader::ensureVoice("alba", PocketLanguage::english, root);
    EXPECT_EQ(alba.cacheSnapshot->layers.size(), 6u);
    EXPECT_EQ(hub.requestCount(albaPath), 2u);
    EXPECT_TRUE(logged("Downloading voice 'alba' for english from HuggingFace (alba.safetensors)..."));
    // The size is in whole KB: file_size / 1024, rounded down.
    EXPECT_TRUE(logged("Downloaded voice 'alba' (" +
                       std::to_string(fs::file_size(constants / "alba.safetensors") / 1024) + " KB)"));
    // Cached now: no request.
    PocketTtsResourceDownloader::ensureVoice("alba", PocketLanguage::english, root);
    EXPECT_EQ(hub.requestCount(albaPath), 2u);

    // A 24-layer voice is larger than an ordinary fetch may be.
    EXPECT_EQ(
        PocketTtsResourceDownloader::ensureVoice("deep_24", PocketLanguage::english, root).cacheSnapshot->layers.size(),
        24u);

    // "my voice!" cleans to "myvoice"; the hub answers 404, the error names the cleaned voice, and
    // nothing is written.
    EXPECT_EQ(failureOf([&] { PocketTtsResourceDownloader::ensureVoice("my voice!", PocketLanguage::english, root); }),
              "Unexpected response (status 404) while downloading myvoice voice prompt (english)");
    EXPECT_TRUE(requested("v2.1/english/constants_bin/myvoice.safetensors"));
    EXPECT_FALSE(fs::exists(constants / "myvoice.safetensors"));
}

TEST_F(PocketTtsResourceDownloaderTest, FetchesTheMimiEncoderOnce) {
    const fs::path encoder = PocketTtsResourceDownloader::ensureMimiEncoder(models.path());
    // The encoder goes under Models/pocket-tts of the given folder.
    EXPECT_EQ(encoder, models.path() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(fs::exists(encoder / "model.onnx"));
    EXPECT_TRUE(logged("Downloading Mimi encoder for voice cloning..."));
    hub.clearRequests();
    EXPECT_EQ(PocketTtsResourceDownloader::ensureMimiEncoder(models.path()), encoder);
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_TRUE(logged("Mimi encoder found in cache"));

    // A hub that lists the folder empty leaves nothing to load.
    lorvane::testing::TemporaryFolder other;
    // Every listing of the encoder folder is answered with an empty JSON array, so a fresh folder
    // receives no files and the call fails.
    hub.replyAlways(lorvane::testing::ModelHub::listingPath(repository, "mimi_encoderv2.mlmodelc"),
                    lorvane::testing::ModelHub::Reply::answer(200, "[]", "application/json"));
    EXPECT_EQ(failureOf([&] { PocketTtsResourceDownloader::ensureMimiEncoder(other.path()); }),
              "Download failed: Failed to download Mimi encoder model");
}

TEST_F(PocketTtsResourceDownloaderTest, WithoutADirectoryTheSpeechSynthesisCacheIsUsed) {
    lorvane::testing::TemporaryFolder home;
    // HOME points at an empty folder for this test only.
    lorvane::testing::ScopedEnvironment scopedHome("HOME", home.path().string());
    // With no directory given, the pack lands under $HOME/.cache/vokaline.
    EXPECT_EQ(PocketTtsResourceDownloader::ensureModels(PocketLanguage::english, std::nullopt, Precision::fp16,
                                                        Placement::gpu),
              home.path() / ".cache" / "vokaline" / "Models" / "pocket-tts" / "v2.1" / "english");
}

}  // namespace
}  // namespace vokaline

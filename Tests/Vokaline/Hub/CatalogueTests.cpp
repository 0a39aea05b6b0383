/*
 * Pins the model catalogue: each repository's names, paths and local folder, the required file
 * names for each repository and variant string, and the helpers that build file names for each
 * family. One table lists the repositories in the order repo::allCases must give them. The tests
 * compare the catalogue's functions against expected values, mostly literal ones. Variant strings
 * are matched exactly, so the cases show which spellings select a file set and which fall back.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <gtest/gtest.h>

using namespace vokaline;
namespace MN = vokaline::ModelNames;

namespace {

// One catalogue entry. name is the repository path after the owner, and folderName is the local
// folder. subPath is set only where name contains a slash, and it can differ from the text after
// that slash, as in the Nemotron streaming rows.
struct RepoRow {
    Repo repo;
    const char* name;
    std::optional<std::string> subPath;
    const char* folderName;
};

// Every row of the catalogue, in order.
const std::vector<RepoRow> catalogue = {
    {Repo::vad, "silero-vad-coreml", std::nullopt, "silero-vad"},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", std::nullopt, "sensevoice-small"},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh"},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", std::nullopt, "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt,
     "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", std::nullopt, "speaker-diarization"},
    {Repo::kokoro, "kokoro-82m-coreml", std::nullopt, "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", std::nullopt, "sortformer"},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", std::nullopt, "pocket-tts"},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "q8", "cohere-transcribe/q8"},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", std::nullopt, "supertonic-3"},
};

// Builds a ModelNameSet from string literals, so expected sets can be written inline.
ModelNameSet names(std::initializer_list<const char*> list) { return ModelNameSet(list.begin(), list.end()); }

}  // namespace

TEST(Catalogue, EveryRepositoryRowInOrder) {
    // The table and allCases must have the same length before rows are compared by index; ASSERT
    // stops the test if they do not.
    ASSERT_EQ(repo::allCases.size(), catalogue.size());
    for (size_t index = 0; index < catalogue.size(); ++index) {
        const RepoRow& row = catalogue[index];
        SCOPED_TRACE(row.name);
        // allCases lists the repositories in exactly the table's order.
        EXPECT_EQ(repo::allCases[index], row.repo);
        EXPECT_EQ(repo::name(row.repo), row.name);
        // rawValue prefixes the owner "Orrisant/" to the full name, slashes included.
        EXPECT_EQ(repo::rawValue(row.repo), std::string("Orrisant/") + row.name);
        std::string name = row.name;
        // remotePath keeps the name only up to its first slash, so "kokoro-82m-coreml/ANE" gives
        // "Orrisant/kokoro-82m-coreml". For a name with no slash, find returns npos and substr
        // keeps the whole name.
        EXPECT_EQ(repo::remotePath(row.repo), "Orrisant/" + name.substr(0, name.find('/')));
        EXPECT_EQ(repo::subPath(row.repo), row.subPath);
        EXPECT_EQ(repo::folderName(row.repo), row.folderName);
        // fromRawValue inverts rawValue for every row.
        EXPECT_EQ(repo::fromRawValue(repo::rawValue(row.repo)), row.repo);
    }
    // A name with two slashes is still cut at the first one, which drops "iteration_3/compiled".
    EXPECT_EQ(repo::remotePath(Repo::styletts2), "Orrisant/StyleTTS-2-coreml");
    EXPECT_EQ(repo::fromRawValue("Orrisant/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
    // Parsing is exact: a lowercase owner, different letter case in the name, or a missing owner
    // prefix each yield no repository.
    EXPECT_EQ(repo::fromRawValue("orrisant/parakeet-tdt-0.6b-v3-coreml"), std::nullopt);
    EXPECT_EQ(repo::fromRawValue("Orrisant/Parakeet-TDT-0.6b-v3-coreml"), std::nullopt);
    EXPECT_EQ(repo::fromRawValue("parakeet-tdt-0.6b-v3-coreml"), std::nullopt);
}

TEST(Catalogue, RequiredNamesPerRepositoryAndVariant) {
    // One expectation: a repository, a variant string (none for the default), and the exact set
    // getRequiredModelNames must return.
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        ModelNameSet expected;
    };
    const ModelNameSet v3Int8 =
        names({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"});
    const ModelNameSet offlineDiarizer = names(
        {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"});
    const ModelNameSet onlineDiarizer = names({"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"});
    const ModelNameSet unifiedBase =
        names({"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
               "vocab.json", "metadata.json"});
    // Takes the set by value, so each call extends a copy and leaves the shared base sets intact.
    auto with = [](ModelNameSet set, std::initializer_list<const char*> more) {
        set.insert(more.begin(), more.end());
        return set;
    };
    const ModelNameSet supertonicShared = names(
        {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json"});
    // The cases show how variant strings are read. "INT4" keeps the default v3 encoder, while
    // "int4" swaps in EncoderInt4. Only lowercase "offline" selects the offline diarizer set.
    // styletts2 "t512", which is not a bucket, yields StyleTTS2::requiredModels(). LS-EEND and
    // Sortformer variants name the bundle itself, with ".mlmodelc" added when absent. For
    // Supertonic 3 the text after "dyn-" becomes the file suffix, so "dyn-" alone gives
    // "VectorEstimator_.mlmodelc", and uppercase "ANE-int8" gives the plain VectorEstimator.
    // Nemotron multilingual ignores its variant.
    const std::vector<Case> cases = {
        {Repo::parakeetV3, std::nullopt, v3Int8},
        {Repo::parakeetV3, "INT4", v3Int8},
        {Repo::parakeetV3, "int4",
         names({"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})},
        {Repo::vad, std::nullopt, names({"silero-vad-unified-256ms-v6.0.0.mlmodelc"})},
        {Repo::diarizer, "offline", offlineDiarizer},
        {Repo::diarizer, "Offline", onlineDiarizer},
        {Repo::diarizer, std::nullopt, onlineDiarizer},
        {Repo::styletts2, "all",
         names({"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::styletts2, "t128", names({"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"})},
        {Repo::styletts2, "t512", MN::StyleTTS2::requiredModels()},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", names({"100ms/ls_eend_ami_100ms.mlmodelc"})},
        {Repo::sortformer, "Sortformer_v2.mlmodelc", names({"Sortformer_v2.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", with(unifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "offline", with(unifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "streaming", unifiedBase},
        {Repo::supertonic3, "ane-int8",
         with(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
                                 "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc",
                                 "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"})},
        {Repo::supertonic3, "dyn-int8",
         with(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"})},
        {Repo::supertonic3, "dyn-", with(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_.mlmodelc"})},
        {Repo::supertonic3, "ANE-int8", with(supertonicShared, {"VectorEstimator.mlmodelc"})},
        {Repo::senseVoiceSmall, "fp32", names({"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"})},
        {Repo::nemotronMultilingual, "anything",
         names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"})},
        {Repo::kokoroAneZh, std::nullopt,
         names({"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail.mlmodelc",
                "vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::parakeetTdtCtc110m, std::nullopt,
         names({"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"})},
    };
    for (const auto& c : cases) {
        // The trace names both repository and variant, so a failing case can be told apart from
        // the others.
        SCOPED_TRACE(repo::rawValue(c.repo) + " variant " + c.variant.value_or("<none>"));
        EXPECT_EQ(MN::getRequiredModelNames(c.repo, c.variant), c.expected);
    }
    // The default LS-EEND and Sortformer sets are checked by size only: 20 names and 6 names.
    EXPECT_EQ(MN::getRequiredModelNames(Repo::lseendDihard3, std::nullopt).size(), 20u);
    EXPECT_EQ(MN::getRequiredModelNames(Repo::sortformer, std::nullopt).size(), 6u);
    // The default v3 set leaves out parakeet_vocab.json.
    EXPECT_FALSE(MN::getRequiredModelNames(Repo::parakeetV3, std::nullopt).contains("parakeet_vocab.json"));
}

TEST(Catalogue, FamilyHelpers) {
    EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    // Precision parsing is case-sensitive: "int4" maps to a precision, "INT8" gives none.
    EXPECT_EQ(parakeetEncoderPrecision("int4"), ParakeetEncoderPrecision::int4);
    EXPECT_EQ(parakeetEncoderPrecision("INT8"), std::nullopt);
    EXPECT_EQ(MN::LSEEND::stepSize(0), std::nullopt);
    EXPECT_EQ(MN::LSEEND::stepSize(6), std::nullopt);
    // A bundle path is its step folder followed by a file name built from variant and step, with
    // callhome written as "ch".
    EXPECT_EQ(MN::LSEEND::fileName(MN::LSEEND::Variant::callhome, MN::LSEEND::StepSize::step500ms),
              "500ms/ls_eend_ch_500ms.mlmodelc");
    // The default LS-EEND bundle is the dih3 variant at the 100 ms step.
    EXPECT_EQ(MN::LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    // For the shape "70_13_13" the streaming encoder file is the plain constant for that
    // precision.
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderFp16File);
    // Parsing accepts only the exact raw spelling: no other letter case, no empty string, no
    // trailing space.
    for (const char* text : {"INT8", "Fp16", "", "int8 "})
        EXPECT_EQ(unifiedEncoderPrecision(text), std::nullopt) << text;
    // rawValue and unifiedEncoderPrecision round-trip for every precision.
    for (const auto precision : allUnifiedEncoderPrecisions)
        EXPECT_EQ(unifiedEncoderPrecision(rawValue(precision)), precision);
    EXPECT_EQ(allUnifiedEncoderPrecisions.front(), UnifiedEncoderPrecision::int8);
    // With no quantization the length alone forms the name, so 256 gives "_L256". With neither
    // quantization nor length, the file is the plain VectorEstimator bundle.
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName(std::nullopt, 256), "VectorEstimator_L256");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
    // The int8 GPU set lists cond_prefill, flowlm_stepv2 and flow_decoder_fused, where the fp16
    // aneState set has pocket_state alone. Both sets share mimi_decoder and constants_bin.
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu),
              names({"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                     "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState),
              names({"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    // A value of 100 selects no bucket bundle.
    EXPECT_TRUE(MN::StyleTTS2::bucketModels(100).empty());
}

TEST(Catalogue, SortformerVariantsMatchTheirPresets) {
    using MN::Sortformer::Variant;
    // The default variant's file name is the default bundle.
    EXPECT_EQ(MN::Sortformer::fileName(MN::Sortformer::defaultVariant), MN::Sortformer::defaultBundle);
    // Each variant's preset carries that variant, maps back to the variant's file name, and is
    // compatible with it.
    for (Variant variant : MN::Sortformer::allVariants) {
        const SortformerConfig& preset = MN::Sortformer::defaultConfiguration(variant);
        EXPECT_EQ(preset.modelVariant, variant);
        EXPECT_EQ(MN::Sortformer::bundle(preset), MN::Sortformer::fileName(variant));
        EXPECT_TRUE(MN::Sortformer::isCompatible(variant, preset));
    }
    EXPECT_EQ(MN::Sortformer::defaultConfiguration(Variant::highContextV2).chunkLen, 340);
    EXPECT_EQ(MN::Sortformer::defaultConfiguration(Variant::balancedV2_1).fifoLen, 188);

    // Only the model's three input shapes matter: chunk mel frames, FIFO and cache length.
    SortformerConfig shifted = SortformerConfig::fastV2();
    // These three changes leave fastV2 compatible.
    shifted.chunkLen = 7;
    shifted.chunkRightContext = 6;
    shifted.silenceThreshold = 0.9f;
    EXPECT_TRUE(MN::Sortformer::isCompatible(Variant::fastV2, shifted));
    // A different FIFO length breaks compatibility.
    shifted.fifoLen = 41;
    EXPECT_FALSE(MN::Sortformer::isCompatible(Variant::fastV2, shifted));
    // Another variant's preset does not match fastV2.
    EXPECT_FALSE(MN::Sortformer::isCompatible(Variant::highContextV2, SortformerConfig::fastV2()));
    // A default-constructed config matches no bundle.
    EXPECT_EQ(MN::Sortformer::bundle(SortformerConfig{}), std::nullopt);
}

/*
 * Turns each hub repository, plus an optional variant string, into the set of file and folder
 * names that must be present for it, and names the compiled files of the Sortformer and LS-EEND
 * variants. Fixed sets live in function-local statics built on first call and handed out by
 * reference. Sets that depend on precision, placement or variant are built on each call and
 * returned by value. getRequiredModelNames dispatches on the repository and reads the variant as a
 * precision, a mode, a bucket or a file name, depending on which.
 */
#include "Vokaline/Hub/Catalogue/ModelNames.h"

namespace vokaline {

namespace {

ModelNameSet makeSet(std::initializer_list<std::string_view> names) {
    ModelNameSet set;
    for (auto name : names) set.emplace(name);
    return set;
}

// Takes the first set by value and returns it with the second merged in; KokoroAne uses it to add
// the shared Core ML models to each language's files.
ModelNameSet united(ModelNameSet set, const ModelNameSet& more) {
    set.insert(more.begin(), more.end());
    return set;
}

// "ls_eend_ami_100ms" becomes "ls_eend_ami_100ms.mlmodelc".
std::string compiled(std::string_view base) { return std::string(base) + ".mlmodelc"; }

}  // namespace

// Every value other than int8 maps to "int4"; parakeetEncoderPrecision below parses these strings
// back.
std::string rawValue(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

std::string encoderFileName(ParakeetEncoderPrecision precision) {
    return std::string(precision == ParakeetEncoderPrecision::int8 ? ModelNames::ASR::encoderFile
                                                                   : ModelNames::ASR::encoderInt4File);
}

// Exact, case-sensitive match; anything else, "INT8" included, gives nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(std::string_view text) {
    if (text == "int8") return ParakeetEncoderPrecision::int8;
    if (text == "int4") return ParakeetEncoderPrecision::int4;
    return std::nullopt;
}

namespace ModelNames {

namespace ASR {
// Built once on the first call, since static local initialisation is thread-safe, and returned by
// reference, valid for the rest of the program.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
// The fused set has no encoder file at all.
const ModelNameSet& requiredModelsFused() {
    static const ModelNameSet set = makeSet({preprocessorFile, decoderFile, jointFile});
    return set;
}
// Built on each call because the encoder depends on precision; it uses jointV3File in place of
// jointFile.
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    ModelNameSet set = makeSet({preprocessorFile, decoderFile, jointV3File});
    set.insert(encoderFileName(precision));
    return set;
}
// The repository argument is ignored; every repository gets the same vocabulary file.
std::string vocabulary(Repo) { return std::string(vocabularyFile); }
}  // namespace ASR

namespace TDTJa {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
}  // namespace TDTJa

namespace CTC {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({melSpectrogramPath, audioEncoderPath});
    return set;
}
}  // namespace CTC

namespace VAD {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({sileroVadFile});
    return set;
}
}  // namespace VAD

namespace OfflineDiarizer {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
}  // namespace OfflineDiarizer

namespace Diarizer {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({segmentationFile, embeddingFile});
    return set;
}
}  // namespace Diarizer

namespace SenseVoice {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({preprocessorFile, encoderFile});
    return set;
}
// "int8" and "fp32" select their encoders. nullopt, or any other string, keeps the default
// encoderFile, since an empty optional compares unequal to a string.
ModelNameSet requiredModels(const std::optional<std::string>& precision) {
    std::string_view encoder = encoderFile;
    if (precision == "int8") encoder = encoderInt8File;
    if (precision == "fp32") encoder = encoderFp32File;
    return makeSet({preprocessorFile, encoder});
}
}  // namespace SenseVoice

namespace ParaformerZh {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        makeSet({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
}  // namespace ParaformerZh

namespace ParakeetEOU {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        makeSet({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}
// The suffix "560" with int8 gives "parakeet_unified_encoder_streaming_560_int8.mlmodelc".
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    std::string name = "parakeet_unified_encoder_streaming_" + std::string(contextSuffix);
    if (precision == UnifiedEncoderPrecision::int8) name += "_int8";
    return name + ".mlmodelc";
}
// Only variants starting with "offline" add an encoder: fp16 when the variant ends in "fp16", int8
// otherwise. Other variants, and none, get the four shared files only.
ModelNameSet requiredModels(const std::optional<std::string>& variant) {
    ModelNameSet set = makeSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.insert(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                 : UnifiedEncoderPrecision::int8));
    }
    return set;
}
}  // namespace ParakeetUnified

namespace CohereTranscribe {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
// Differs from the current set only in the decoder file.
const ModelNameSet& requiredModelsLegacy() {
    static const ModelNameSet set = makeSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
}  // namespace CohereTranscribe

namespace G2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({encoderFile, decoderFile, vocabularyFile});
    return set;
}
}  // namespace G2P

namespace MultilingualG2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({encoderFile, decoderFile});
    return set;
}
}  // namespace MultilingualG2P

namespace KokoroAne {
const ModelNameSet& requiredCoreMLModels() {
    static const ModelNameSet set = makeSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}
// Each Kokoro set is one language's vocabulary and voice files joined with the same Core ML
// models; the Chinese set also needs g2pwModelZh.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = united(makeSet({vocab, defaultVoiceFile}), requiredCoreMLModels());
    return set;
}
const ModelNameSet& requiredModelsZh() {
    static const ModelNameSet set = united(makeSet({vocab, defaultVoiceFileZh, g2pwModelZh}), requiredCoreMLModels());
    return set;
}
const ModelNameSet& requiredModelsJa() {
    static const ModelNameSet set = united(makeSet({vocab, defaultVoiceFileJa}), requiredCoreMLModels());
    return set;
}
}  // namespace KokoroAne

namespace PocketTTS {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        makeSet({condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}
// fp16 maps to flowlmStepFile, and every other precision maps to flowlmStepV2File.
std::string flowlmStepFileFor(PocketTtsPrecision precision) {
    return std::string(precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File);
}
// Without a placement, the GPU layout is assumed.
ModelNameSet requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: {
            ModelNameSet set = makeSet({condPrefillFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
            set.insert(flowlmStepFileFor(precision));
            return set;
        }
        // The ANE layouts ignore precision. They name fixed ANE files, and aneState replaces the
        // prefill, step and flow models with one state file.
        case PocketTtsModelPlacement::ane:
            return makeSet(
                {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState: return makeSet({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    // Reached only for a placement value outside the listed cases; gives an empty set.
    return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        makeSet({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
                 fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
// Only the bucket-specific BERT and sampler files, without the base required set.
const ModelNameSet& allModels() {
    static const ModelNameSet set = makeSet({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                             fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return set;
}
// Buckets other than 64, 128 and 256 give an empty set.
ModelNameSet bucketModels(int tokenBucket) {
    switch (tokenBucket) {
        case 64: return makeSet({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return makeSet({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return makeSet({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = makeSet({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}
const ModelNameSet& sharedModelFiles() {
    static const ModelNameSet set = makeSet({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}
const ModelNameSet& companionFiles() {
    static const ModelNameSet set = makeSet({configFile, unicodeIndexerFile});
    return set;
}
const ModelNameSet& requiredFiles() { return companionFiles(); }
// The bucket comes before the suffix: suffix "q8" with bucket 5 gives vectorEstimator + "_L5_q8".
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + *precisionSuffix;
    return name;
}
// The plain name stays at the top level; any file with a suffix or a bucket lives under
// variantsSubdir.
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    std::string file = compiled(vectorEstimatorName(precisionSuffix, bucket));
    if (!precisionSuffix && !bucket) return file;
    return std::string(variantsSubdir) + "/" + file;
}
ModelNameSet requiredFiles(const std::optional<std::string>& veVariant) {
    ModelNameSet set = united(sharedModelFiles(), companionFiles());
    // substr(4) strips the four-character prefix. "dyn-q8" gives one file without a bucket and
    // with suffix "q8", and "ane-q8" gives one file per entry of aneBuckets. Anything else,
    // including no variant, gives the default vectorEstimatorFile.
    if (veVariant && veVariant->starts_with("dyn-")) {
        set.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (int bucket : aneBuckets) set.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
    } else {
        set.insert(std::string(vectorEstimatorFile));
    }
    return set;
}
}  // namespace Supertonic3

namespace Sortformer {
// A value outside the cases falls through to an empty string.
std::string name(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    }
    return {};
}
std::string fileName(Variant variant) { return compiled(name(variant)); }
// Covers every variant in allVariants, so a Sortformer fetch with no variant asks for every
// bundle.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = [] {
        ModelNameSet names;
        for (Variant variant : allVariants) names.insert(fileName(variant));
        return names;
    }();
    return set;
}
std::string bundle(Variant variant) { return fileName(variant); }
}  // namespace Sortformer

namespace LSEEND {
std::string tag(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ami";
        case Variant::callhome: return "ch";
        case Variant::dihard2: return "dih2";
        case Variant::dihard3: return "dih3";
    }
    return {};
}
std::string name(Variant variant) { return "ls_eend_" + tag(variant); }
std::string description(Variant variant) { return name(variant); }
// Values outside the listed cases fall back to Repo::lseendDihard3.
Repo repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}
// The step's raw value times 100 ms: raw value 3 reads "300ms".
std::string description(StepSize step) { return std::to_string(static_cast<int>(step) * 100) + "ms"; }
// Only raw values 1 to 5 are accepted; 0, 6 and negatives give nullopt.
std::optional<StepSize> stepSize(int rawValue) {
    if (rawValue < 1 || rawValue > 5) return std::nullopt;
    return static_cast<StepSize>(rawValue);
}
std::string name(Variant variant, StepSize step) { return name(variant) + "_" + description(step); }
// Each file sits in a folder named for its step: ami at raw step 1 gives
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) { return description(step) + "/" + compiled(name(variant, step)); }
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
const std::vector<std::string>& defaultBundle() {
    static const std::vector<std::string> names = bundle(defaultVariant, defaultStep);
    return names;
}
// Every variant paired with every step size.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = [] {
        ModelNameSet names;
        for (Variant variant : allVariants) {
            for (StepSize step : allStepSizes) names.insert(fileName(variant, step));
        }
        return names;
    }();
    return set;
}
}  // namespace LSEEND

// What the variant means depends on the repository; repositories that do not read it ignore it.
ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo) {
        case Repo::vad: return VAD::requiredModels();
        case Repo::parakeetV3:
            // Only "int4" picks the int4 encoder; nullopt and every other string pick int8.
            return ASR::requiredModelsV3(variant == "int4" ? ParakeetEncoderPrecision::int4
                                                           : ParakeetEncoderPrecision::int8);
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // Listed inline and built anew on each call.
            return makeSet({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                            "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                            "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            // "offline" selects the five-file OfflineDiarizer set; anything else, including no
            // variant, selects the two-file Diarizer set.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        case Repo::sortformer:
            // A Sortformer variant is taken as the full file name, with nothing appended, unlike
            // the LS-EEND case below.
            if (variant) return ModelNameSet{*variant};
            return Sortformer::requiredModels();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // Here the variant is a base name, and ".mlmodelc" is appended to it.
            if (variant) return ModelNameSet{*variant + ".mlmodelc"};
            return LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::styletts2:
            // "all" means the bucket files only; "t64", "t128" and "t256" each pick one bucket;
            // anything else gives the base set.
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    }
    // Reached only for a repository value outside the cases; gives an empty set.
    return {};
}

}  // namespace ModelNames
}  // namespace vokaline

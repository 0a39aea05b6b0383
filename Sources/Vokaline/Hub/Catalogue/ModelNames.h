/*
 * Collects, per model family, the names of the files and compiled bundles that a repository's
 * local folder holds, and declares the functions that turn a repository, a variant text or a
 * precision into the set of names that must be present. Each family has its own namespace under
 * ModelNames. Bare names carry no extension and sit beside the bundle names spelled from them, so
 * loading code and download checks can use one list. Fixed sets come back by const reference. Sets
 * that depend on an argument come back by value. The Parakeet encoder precision and its text
 * helpers sit outside ModelNames, next to the functions that take it.
 */
#pragma once

#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/Hub/Catalogue/PocketTtsPrecision.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Catalogue/SortformerVariant.h"
#include "Vokaline/Hub/Catalogue/UnifiedEncoderPrecision.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// A set of file names relative to a repository's local folder.
using ModelNameSet = std::set<std::string>;

// Encoder precision of the Parakeet TDT v3 recognizer.
enum class ParakeetEncoderPrecision { int8, int4 };

// Lists both cases in declaration order, int8 then int4, so callers can walk every precision. The
// size 2 is written out, so a case added to the enumeration must also be added here or the array
// will not list it.
inline constexpr std::array<ParakeetEncoderPrecision, 2> allParakeetEncoderPrecisions = {
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int4};

// Returns an owned std::string rather than a view, so the caller keeps the text past any call.
std::string rawValue(ParakeetEncoderPrecision precision);
// Names the encoder bundle for one precision. The ASR namespace below holds both encoderFile and
// encoderInt4File, so the two precisions' encoders can sit in one folder under different names.
std::string encoderFileName(ParakeetEncoderPrecision precision);
// The optional result lets a text that names no precision yield no value. Callers must handle that
// case rather than fall back to int8 unnoticed.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(std::string_view rawValue);

// The model files of every repository, per model family. Base names have no
// suffix; File, Path and CompiledFile constants are file names inside the
// repository's local folder (".mlmodelc" bundles are folders). The sets are
// built once per process.
namespace ModelNames {

// The files that must all exist before a repository (in that variant) counts as downloaded.
ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

namespace ASR {
// Each bare name here pairs with a File constant that adds ".mlmodelc" to the same text. Renaming
// one without the other breaks that pairing.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
// A separate bundle name in the same folder as encoderFile, so a download can hold both encoders
// at once.
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
// A second joint bundle name, with a v3 suffix. Which joint a set requires is chosen where the
// sets are defined, not here.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// A single JSON file, not an .mlmodelc folder like the other File constants.
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
const ModelNameSet& requiredModels();       // v2
const ModelNameSet& requiredModelsFused();  // the 110M TDT-CTC model
// Returned by value because its contents vary with the precision. The two fixed sets above are
// shared by const reference.
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// Keyed on a Repo rather than fixed, so the name it returns can differ from vocabularyFile for
// some repositories.
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
// Same bare-name and File pattern as ASR, but the decoder and joint carry "v2" names. These
// constants cannot stand in for the ASR ones.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
// The text "vocab.json" recurs in several families. Each is read inside its own repository's
// folder, so the copies do not collide.
inline constexpr std::string_view vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
// In this family the bundle constants end in Path rather than File. Both kinds hold a name
// relative to the repository folder.
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace CTC

namespace VAD {
// The version text is part of the bare name, so sileroVadFile has to change together with it.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.0.0";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace VAD

namespace OfflineDiarizer {
// Each of the four bundles has a File and a Path constant with identical text. Editing one of a
// pair without the other makes them disagree.
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = "PldaRho.mlmodelc";
// A JSON file kept beside the four bundles, with no bare-name twin.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const ModelNameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Diarizer {
// Lower-case names, unlike the OfflineDiarizer ones, and with no Path constants.
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace Diarizer

namespace SenseVoice {
// Three encoder names differ only by suffix: none, "_int8" and "_fp32". Each has a matching
// .mlmodelc constant below.
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
// This overload takes an optional precision text and returns by value, so its contents can follow
// the argument. The no-argument form returns one fixed set.
ModelNameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParaformerZh {
// The encoder and decoder each have a plain and an "_int8" bundle. cifAlphas and the preprocessor
// have only one.
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace ParaformerZh

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
// The vocabulary is a plain JSON file, so it has no File twin among the bundle names below.
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
// tokenizer and metadata are JSON file names, not bundles, so they have no .mlmodelc counterpart.
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The only name in this family that contains a folder. The int8 encoder lives at
// encoder/encoder_int8.mlmodelc inside the repository folder, so joining it to that folder yields
// a nested path.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// One bundle named for both decoder and joint, listed beside the separate decoderFile and
// jointFile.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Every bare name and .mlmodelc name in this namespace is defined as the NemotronStreaming one, so
// a rename there carries over here. Unlike the other families, this namespace declares no
// requiredModels of its own.
inline constexpr std::string_view preprocessor = NemotronStreaming::preprocessor;
inline constexpr std::string_view encoder = NemotronStreaming::encoder;
inline constexpr std::string_view decoder = NemotronStreaming::decoder;
inline constexpr std::string_view joint = NemotronStreaming::joint;
inline constexpr std::string_view tokenizer = NemotronStreaming::tokenizer;
inline constexpr std::string_view metadata = NemotronStreaming::metadata;
inline constexpr std::string_view preprocessorFile = NemotronStreaming::preprocessorFile;
inline constexpr std::string_view encoderFile = NemotronStreaming::encoderFile;
inline constexpr std::string_view decoderFile = NemotronStreaming::decoderFile;
inline constexpr std::string_view jointFile = NemotronStreaming::jointFile;
// .mlpackage names for the same four models. They are the only names defined fresh in this
// namespace.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
// Fixed text for the "70_13_13" streaming encoder in int8. The streamingEncoderFile function below
// also takes a context suffix, so it can spell names beyond these two constants.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
// Returns an owned string for the precision chosen, picked from the two offline encoder names'
// pattern.
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// Returned by value because the optional variant text decides its contents.
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
// The v2 decoder name differs from decoderCacheExternal only by the "_v2" suffix.
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view vocab = "vocab.json";
// This family spells its bundle constants CompiledFile rather than File.
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
// requiredModels and requiredModelsLegacy are two separate fixed sets. Neither is declared in
// terms of the other.
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// This bare name pairs with a .json file rather than an .mlmodelc bundle.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const ModelNameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
// Unlike G2P, this family declares no vocabulary constant.
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace MultilingualG2P

namespace KokoroAne {
// These constants already end in ".mlmodelc" and have no bare-name twins. noise carries a "_v2"
// suffix that the others lack.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// The default voice sits at the folder root, while the Chinese and Japanese defaults below sit
// under voices/.
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
// A nested path, so this bundle sits inside a g2pw folder rather than at the root.
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// requiredCoreMLModels is declared apart from the three language sets below. Code should not
// assume that one contains the other.
const ModelNameSet& requiredCoreMLModels();
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsZh();
const ModelNameSet& requiredModelsJa();
}  // namespace KokoroAne

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
// The model names come in variants marked by suffix: "v2", "_fused" and "_ane". Each has its own
// .mlmodelc constant.
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// A folder name with no extension, not a model bundle.
inline constexpr std::string_view constantsBinDir = "constants_bin";
namespace StateFunction {
// These texts sit apart under StateFunction and have no .mlmodelc twin.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction
const ModelNameSet& requiredModels();
// Chooses the flowlm step bundle by precision and returns it as an owned string.
std::string flowlmStepFileFor(PocketTtsPrecision precision);
ModelNameSet requiredModels(PocketTtsPrecision precision);
// Three overloads: a fixed set by reference, then by-value sets that vary with precision alone or
// with precision and placement together.
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

namespace StyleTTS2 {
// Every name except fusedF0nHarSource carries an "_fp16" suffix.
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// Copies of bert and the fused diffusion sampler tagged t64, t128 and t256. bucketModels takes a
// plain int, so nothing in its type limits it to these three tags.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const ModelNameSet& requiredModels();
// allModels and requiredModels are separate fixed sets, both returned by const reference.
const ModelNameSet& allModels();
ModelNameSet bucketModels(int tokenBucket);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
// configFile and unicodeIndexerFile are JSON files, not bundles.
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
// A folder name inside the repository, not a bundle.
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// Three ascending values, 128 to 512. The array size 3 must change whenever the list does.
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};
const ModelNameSet& requiredModels();
// sharedModelFiles, companionFiles and both requiredFiles forms are separate sets. Their overlap
// is fixed where they are defined, not by these declarations.
const ModelNameSet& sharedModelFiles();
const ModelNameSet& companionFiles();
const ModelNameSet& requiredFiles();
// Both arguments are optional, so a call may give a precision suffix, a bucket, both or neither.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
ModelNameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace Sortformer {
// Variant, name, fileName, defaultConfiguration, isCompatible: SortformerVariant.h.
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// A plain constant kept next to defaultVariant. If defaultVariant changes, this text does not
// follow by itself.
inline constexpr std::string_view defaultBundle = "Sortformer_v2.1.mlmodelc";
const ModelNameSet& requiredModels();
std::string bundle(Variant variant);
// The optional result means a configuration can map to no bundle at all.
std::optional<std::string> bundle(const SortformerConfig& config);
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
// Each case's underlying value is its millisecond figure divided by 100, so step300ms is 3.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<Variant, 4> allVariants = {Variant::ami, Variant::callhome, Variant::dihard2,
                                                       Variant::dihard3};
inline constexpr std::array<StepSize, 5> allStepSizes = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                         StepSize::step400ms, StepSize::step500ms};
// The defaults are dihard3 with the 100 ms step.
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

std::string tag(Variant variant);          // "ami", "ch", "dih2", "dih3"
std::string name(Variant variant);         // "ls_eend_" + tag
std::string description(Variant variant);  // the same as name
// The four tags match the last path parts of the four ls-eend rows in the Repo table: ami, ch,
// dih2 and dih3.
Repo repo(Variant variant);
std::string description(StepSize step);  // "100ms" … "500ms"
// Takes the underlying int, 1 to 5. The optional is empty for any other number.
std::optional<StepSize> stepSize(int rawValue);
std::string name(Variant variant, StepSize step);      // "ls_eend_ami_100ms"
std::string fileName(Variant variant, StepSize step);  // "100ms/ls_eend_ami_100ms.mlmodelc"
// Returns a std::vector rather than a ModelNameSet, so the order of its entries is kept.
std::vector<std::string> bundle(Variant variant, StepSize step);
// Returned by const reference, unlike bundle, which builds a new vector on each call.
const std::vector<std::string>& defaultBundle();
const ModelNameSet& requiredModels();
}  // namespace LSEEND

}  // namespace ModelNames
}  // namespace vokaline

#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokaline {

namespace nemotron {
struct MultilingualDecodeAccess;
}

}  // namespace vokaline

namespace platform {
class TaskGroup;
}

namespace vokaline {

// The multilingual Nemotron cache-aware streaming RNN-T recognizer: a
// preprocessor, an encoder that also takes a language prompt id, and one or
// more decoding models (the bare prediction and joint networks, or fused
// forms of them). Its public operations run one at a time under one lock held
// for the whole operation; the static ones touch no recognizer.
class StreamingNemotronMultilingualAsrManager {
public:
    using TextCallback = std::function<void(std::string)>;
    using ModelPointer = std::shared_ptr<const coreml::MLModel>;
    using ArrayPointer = std::shared_ptr<coreml::MLMultiArray>;

    // Without a configuration: CPU and Neural Engine, low-precision GPU
    // accumulation allowed. Loads nothing.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<coreml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // ---- Loading ----
    // Reads and checks the folder's "metadata.json", then loads its
    // preprocessor and encoder, the decoding models it ships (at most one
    // fused prediction-network model: arg-max, then without encoder
    // projection, then merged), its vocabulary, fresh stream state, output
    // buffers and reusable inputs, and warms the models up. Nothing of an
    // earlier folder is kept once the metadata is accepted; a failure before
    // that changes nothing.
    void loadModels(const std::filesystem::path& folder);
    // Loads a variant folder once for many recognizers: packages compiled
    // into the compiler's own folder at every preload (nothing cached), only
    // the batched joint honouring a compute-unit variable, and a decode path
    // required. No warm-up.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder, std::optional<coreml::MLModelConfiguration> configuration = std::nullopt);
    // Takes the record's models, vocabulary, configurations (the very objects)
    // and makes this recognizer's own stream state, options and step buffers.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);
    // Fresh model-side stream state: zero encoder caches (length 1), a new
    // encoder state where the platform and the encoder have one, no mel
    // cache or prefetched results, zero LSTM state and the blank as last token.
    void resetStates();
    // ---- Variant download ----
    // "latin" for codes starting (case-insensitively) with en, es, fr, it, pt
    // or de; "multilingual" for every other code, the empty one included.
    static std::string languageDirectory(std::string_view languageCode);
    // The variant folder <root>/nemotron-multilingual/<group>/<ms>ms, where the
    // root is `to` or the package's models folder. A folder holding
    // "metadata.json" is used as it is, unless its vocabulary maps "<blank>"
    // to a second id: then "tokenizer.json" is moved aside and fetched again
    // (the old file comes back when the fetch fails). Otherwise the variant's
    // compiled bundles are fetched (never a package); that failure passes on.
    static std::filesystem::path downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = {});
    // downloadVariant, then preloadShared of its folder; either error passes on.
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});
    // Whether the vocabulary maps "<blank>" to an id other than the metadata's
    // blank id. Anything unreadable or of another shape counts as sound.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    // VOKALINE_ENABLE_SMART_SPECULATIVE as set (none when unset), and whether
    // a value turns the speculative path off ("0", "false", "no" in any case).
    static std::optional<std::string> smartSpeculativeSetting();
    static bool smartSpeculativeDisabled(const std::optional<std::string>& value);

    // ---- Stream ----
    // Converts to 16 kHz mono and buffers the samples; runs nothing. A
    // conversion failure passes on with nothing appended.
    void appendAudio(const platform::PCMBuffer& buffer);
    // Converts, then runs as process(samples).
    std::string process(const platform::PCMBuffer& audioBuffer);
    // Appends the samples and runs every complete chunk; always "" (text
    // reaches the caller through the partial callback, getPartialTranscript
    // and finish). Without a preprocessor, an encoder and a decode path it
    // fails with ASRError.notInitialized and appends nothing. A chunk that
    // fails leaves the stream as it was before that chunk, and stays
    // buffered for the next call to run again.
    std::string process(std::span<const float> samples);
    // Runs every complete chunk, then the rest padded to one chunk, and
    // closes the utterance: its text (tidied when appendTerminalPunctuation
    // is on), timings and statistics. The stream goes on: caches, decoder
    // state, frame base and language are kept.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    // The open utterance's text, untidied ("" without a vocabulary).
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    struct DecodeStats {
        int64_t tokenCount = 0;  // language tags included
        std::optional<std::string> detectedLanguage;
        int64_t processedChunks = 0;
    };
    // What the last finish closed.
    DecodeStats lastDecodeStats() const;
    // Samples held, consumed ones included until the buffer is compacted.
    int64_t bufferedSampleCount() const;
    // A new stream on the loaded models, seeded with the language tag when
    // the forced prefix is on. Settings, statistics and the last finish's
    // figures stay.
    void reset();
    // reset(), then every model, option and buffer is released.
    void cleanup();
    // Trimmed, the first character upper-cased, and "." (or "。" for a
    // language starting "zh" or "ja") appended unless the text ends in a
    // terminal mark; a text of white space alone is returned unchanged.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);
    // The RMS gate's test: no samples, or a root mean square below the
    // threshold (a NaN one is loud).
    static bool isQuietChunk(std::span<const float> samples, float threshold);

    // ---- Settings ----
    // The prompt of the code (none: automatic) from the configuration's
    // dictionary; a dictionary value beyond 32 bits is refused with an error
    // line and the current prompt kept. Seeds the forced prefix when it is on.
    void setLanguage(const std::optional<std::string>& code);
    // Seeds the forced prefix when enabling; disabling undoes nothing.
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Stores the prompt as it is; a value beyond 32 bits is refused with an
    // error line and the current prompt kept.
    void setPromptId(int64_t promptId);
    int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;
    // The callback runs inside the chunk, with the recognizer's lock held: it
    // must not call into the same recognizer.
    void setPartialCallback(TextCallback callback);
    TextCallback partialCallback() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool enabled);

    // ---- Read-only state ----
    NemotronMultilingualStreamingConfig config() const;
    coreml::MLModelConfiguration mlConfiguration() const;
    const AudioConverter& audioConverter() const { return audioConverter_; }
    int64_t jointNoEncProjBatchedK() const;
    int32_t lastToken() const;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() const;
    int64_t processedChunks() const;
    int64_t absoluteFrameBase() const;
    std::vector<int64_t> accumulatedTokenIds() const;
    std::vector<TokenTiming> accumulatedTokenTimings() const;
    std::vector<TokenTiming> lastFinishTokenTimings() const;

    // Statistics since creation; nothing resets them.
    uint64_t prepNanos() const;
    uint64_t encNanos() const;
    uint64_t decNanos() const;
    int64_t chunkCount() const;
    int64_t vadSkipCount() const;
    int64_t specWindowsTotal() const;
    int64_t specWindowsAllBlank() const;
    int64_t specWindowsHitNonBlank() const;

    // The models, prediction options, reusable buffers and stream arrays as
    // they stand (for the package's code and tests).
    struct Models {
        ModelPointer preprocessor, encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
            jointNoEncProjBatched;
    };
    Models models() const;
    struct PredictionOptionsSet {
        std::optional<coreml::MLPredictionOptions> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
            decoderJointNoEncProj, jointNoEncProjBatched;
    };
    PredictionOptionsSet predictionOptions() const;
    struct Buffers {
        ArrayPointer encoderStepBuf, encoderProjStepBuf, encProjBatchReusable, tokenInputBuf, tokenLenBuf,
            audioInputBuf, audioLenBuf;
    };
    Buffers buffers() const;
    struct StreamArrays {
        ArrayPointer cacheChannel, cacheTime, cacheLen, melCache, prefetchedEncoded, prefetchedEncoderProj, hState,
            cState;
        std::shared_ptr<coreml::MLState> encoderState;
    };
    StreamArrays streamArrays() const;

    // ---- Load-time services ----
    // The configuration to load a model with: `base` unchanged while the
    // variable is unset or holds no known value (warning "Unknown value for
    // <name>: <VALUE>; ignoring"); otherwise a fresh configuration carrying
    // only the compute units of CPU / CPU_ONLY, CPU_AND_GPU, ALL or CPU_AND_NE
    // (matched upper-cased, never trimmed). Reads the environment every call.
    static coreml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                            const coreml::MLModelConfiguration& base,
                                                            const AppLogger& logger);
    // Output backings of exactly the declared shape and type for every output
    // with fixed positive dimensions, except the fed-back state outputs; none
    // when no output gets one (or for no model).
    static std::optional<coreml::MLPredictionOptions> makePredictionOptions(const coreml::MLModel* model);
    // "h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out", "mel_cache_out".
    static const std::set<std::string>& loopbackOutputNames();

    // ---- Streaming buffers ----
    // The RMS gate's threshold (0: off) and hangover, read once per process
    // from VOKALINE_VAD_RMS_THRESHOLD and VOKALINE_VAD_HANGOVER_CHUNKS.
    static float vadRmsThreshold();
    static int64_t vadHangoverChunks();

    // The encoder's mel input [1, F, L]: zeros, the cache's k frames at 0 ...
    // k - 1, then the chunk's first min(L - C, frames) frames from column C.
    // Throws ASRError.processingFailed ("Mel splice: ...") for a geometry or
    // arrays that do not fit.
    ArrayPointer prependMelCache(const coreml::MLMultiArray& chunkMel) const;
    static ArrayPointer prependMelCachePure(const coreml::MLMultiArray* melCache, const coreml::MLMultiArray& chunkMel,
                                            int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache);
    // The chunk's last min(frames, C) frames as [1, F, k] ("Mel cache cut: ..." errors).
    ArrayPointer extractMelCache(const coreml::MLMultiArray& chunkMel) const;
    static ArrayPointer extractMelCachePure(const coreml::MLMultiArray& chunkMel, int64_t melFeatures,
                                            int64_t preEncodeCache);

    // A new Float32 [1, N] holding the samples.
    static ArrayPointer createAudioArray(std::span<const float> samples);
    // Runs the preprocessor on the samples, through the shared buffers when
    // the audio buffer holds exactly N samples and a length buffer exists
    // (fresh arrays otherwise), with default options. "mel", or none.
    static ArrayPointer runPreprocessorPure(std::span<const float> samples, const coreml::MLModel& preprocessor,
                                            const ArrayPointer& audioInputBuf, const ArrayPointer& audioLenBuf);

    // Frame t of "encoded" [1, D, T] (column t) or of "encoder_proj" [1, T, P]
    // (row t), any readable type and strides, into the first D (or P)
    // elements of a Float32 destination; throws ASRError.processingFailed when
    // the destination is too small or t is outside 0 ... T - 1.
    static void fillEncoderStep(coreml::MLMultiArray& destination, const coreml::MLMultiArray& encoded,
                                int64_t timeIndex);
    static void fillEncoderProjStep(coreml::MLMultiArray& destination, const coreml::MLMultiArray& encoderProj,
                                    int64_t timeIndex);
    static ArrayPointer extractEncoderStep(const coreml::MLMultiArray& encoded, int64_t timeIndex);
    static ArrayPointer extractEncoderProjStep(const coreml::MLMultiArray& encoderProj, int64_t timeIndex);
    // Column 0 of a decoder output [1, H, U] as a new [1, H, 1].
    static ArrayPointer sliceDecoderOutput(const coreml::MLMultiArray& decoderOutput);
    // The index of the largest logit in logical order: the lowest on ties,
    // NaN never; 0 for none. `scratch` holds converted values of logits that
    // are not contiguous Float32.
    static size_t findMaxIndex(const coreml::MLMultiArray& logits, std::vector<float>* scratch = nullptr);

private:
    friend struct nemotron::MultilingualDecodeAccess;

    // One chunk's decoding state: the token and LSTM state the next step
    // feeds, and the ids emitted in the chunk. Written back to lastToken,
    // hState and cState only when the chunk ends.
    struct DecodeState {
        int32_t currentToken = 0;
        ArrayPointer currentH;
        ArrayPointer currentC;
        std::vector<int64_t> newTokens;
    };
    // A chunk's encoder outputs as the decode steps read them: checked once,
    // with whether each frame may be copied into the reusable step buffers.
    struct ChunkFrames {
        const coreml::MLMultiArray* encoded = nullptr;
        const coreml::MLMultiArray* encoderProj = nullptr;
        int64_t numFrames = 0;
        bool encoderStepFits = false;
        bool projectionStepFits = false;
    };
    // One frame's model inputs; the projection step only when the chunk has
    // "encoder_proj" and the fused model without projection is loaded.
    struct FrameSteps {
        ArrayPointer encoderStep;
        ArrayPointer projectionStep;
    };
    enum class DecodePath : uint8_t;
    struct StepResult;
    struct TokenInputs {
        ArrayPointer token;
        ArrayPointer length;
    };

    // ---- Stream and chunk pipeline ----
    struct PrefetchResult;
    struct PrefetchInputs;
    // Preprocesses and encodes the next chunk from what was captured; nothing
    // when an output is missing or a stop was asked for before the encoder.
    static std::optional<PrefetchResult> prefetchChunk(const PrefetchInputs& inputs, std::stop_token stop);
    // The encoder caches and mel cache a chunk is encoded from.
    struct EncoderCaches {
        ArrayPointer channel, time, len, mel;
    };
    bool isReadyLocked() const;
    void runCompleteChunksLocked();
    std::string finishLocked();
    void resetLocked();
    // One chunk: the gate, the preprocessor or the prefetched result, the
    // encoder, decoding and the chunk end. `framesOfRealAudio` replaces the
    // chunk's frame count in the frame base (a padded chunk).
    void processChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> next,
                            std::optional<int64_t> framesOfRealAudio);
    std::pair<ArrayPointer, ArrayPointer> runEncoderStage(const coreml::MLMultiArray& chunkMel,
                                                          bool& stateSnapshotTaken);
    // Starts preparing the next chunk on the task pool; false when it is not to be prepared.
    bool startPrefetch(std::optional<std::span<const float>> next, platform::TaskGroup& group,
                       std::optional<PrefetchResult>& result);
    bool encoderIsStatefulLocked() const;
    void snapshotEncoderState();
    void restoreEncoderState();
    bool usesSpeculativeDecoding(const ChunkFrames& chunk) const;
    // Windows of K frames judged by one decoder run and the batched joint;
    // a window's first non-blank frame is emitted and drained.
    void decodeSpeculatively(const ChunkFrames& chunk, DecodeState& state);

    // ---- Decoding ----
    // Throws ASRError.processingFailed for an "encoded" that is not [1, D, T]
    // or an "encoder_proj" that is not [1, >= numFrames, P].
    ChunkFrames checkChunkFrames(const coreml::MLMultiArray& encoded, const coreml::MLMultiArray* encoderProj,
                                 int64_t numFrames) const;
    FrameSteps prepareFrame(const ChunkFrames& chunk, int64_t frame);
    // Greedy search over the chunk's frames: at most ten tokens a frame,
    // each step through the first path the loaded models allow.
    void decodeFramesGreedy(const ChunkFrames& chunk, DecodeState& state);
    // Up to nine more tokens on a frame whose first token speculative
    // decoding already emitted; the bare path runs `decoder` and the joint.
    void drainFrame(const FrameSteps& steps, int64_t frame, const ModelPointer& decoder, DecodeState& state);
    DecodePath chooseLoopPath(const FrameSteps& steps) const;
    DecodePath chooseDrainPath(const FrameSteps& steps) const;
    TokenInputs tokenInputs(int32_t token, bool reuseBuffers);
    StepResult runDecodeStep(DecodePath path, const FrameSteps& steps, const DecodeState& state, bool reuseBuffers,
                             bool drain, const ModelPointer& bareDecoder);
    // Records an emitted token in both lists with its timing, makes it and
    // its state current, and takes the stream's language from a tag.
    void emitToken(int64_t token, int64_t frame, ArrayPointer h, ArrayPointer c, DecodeState& state);
    void appendTokenTiming(int64_t token, int64_t frameInChunk);
    std::optional<std::string> tokenizerPiece(int64_t id) const;

    // Seeds the prediction network with the language tag when the forced prefix is on.
    void applyForcedPrefixIfNeeded();
    void seedForcedPrefixLogged();
    bool storePromptId(int64_t promptId);
    ModelPointer loadBundle(const std::filesystem::path& folder, const std::string& name,
                            const char* computeUnitVariable) const;
    // None when the folder has neither form of the model.
    ModelPointer loadOptionalBundle(const std::filesystem::path& folder, const std::string& name,
                                    const char* computeUnitVariable) const;
    void clearModelsAndStreamState();
    void takeBatchWidthFromModel(bool logged);
    void makeStepBuffers();
    void reportSmartSpeculative() const;
    void makeAllPredictionOptions();
    void resetStatesLocked();
    // One prediction through each model on zero inputs; results and failures are dropped.
    void warmupModels();

    const AppLogger logger_{"NemotronMultilingualStreaming"};
    mutable std::mutex mutex_;  // held for the whole of every public operation

    ModelPointer preprocessor_;
    ModelPointer encoder_;
    ModelPointer decoder_;
    ModelPointer joint_;
    ModelPointer decoderJoint_;
    ModelPointer decoderJointArgmax_;
    ModelPointer decoderJointNoEncProj_;
    ModelPointer jointNoEncProjBatched_;
    int64_t jointNoEncProjBatchedK_ = 8;
    const AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    int64_t audioBufferOffset_ = 0;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    ArrayPointer cacheChannel_;
    ArrayPointer cacheTime_;
    ArrayPointer cacheLen_;
    std::shared_ptr<coreml::MLState> encoderState_;
    ArrayPointer melCache_;
    std::optional<coreml::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> jointPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;
    ArrayPointer encoderStepBuf_;
    ArrayPointer encoderProjStepBuf_;
    ArrayPointer encProjBatchReusable_;
    ArrayPointer tokenInputBuf_;
    ArrayPointer tokenLenBuf_;
    ArrayPointer audioInputBuf_;
    ArrayPointer audioLenBuf_;
    ArrayPointer prefetchedEncoded_;
    ArrayPointer prefetchedEncoderProj_;
    EncoderCaches prefetchedPriorCaches_;  // the caches the prefetched chunk was encoded from
    std::vector<std::vector<std::byte>> encoderStateSnapshot_;
    const coreml::MLState* encoderStateSnapshotOwner_ = nullptr;
    uint64_t prepNanos_ = 0;
    uint64_t encNanos_ = 0;
    uint64_t decNanos_ = 0;
    int64_t chunkCount_ = 0;
    int64_t vadSkipCount_ = 0;
    int64_t specWindowsTotal_ = 0;
    int64_t specWindowsAllBlank_ = 0;
    int64_t specWindowsHitNonBlank_ = 0;
    int64_t vadConsecutiveLowChunks_ = 0;
    ArrayPointer hState_;
    ArrayPointer cState_;
    std::vector<float> logitScratch_;  // converted logits that are not contiguous Float32
    int32_t lastToken_;
    int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    TextCallback partialCallback_;
    int64_t processedChunks_ = 0;
    int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    int64_t lastFinishProcessedChunks_ = 0;
    coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace vokaline

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

// Everything the offline diarizer can be told: six nested records and one
// switch. Default member values are the `community` presets; nothing validates
// on construction (validate() does, at the start of every run).
struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;  // one analysis window
        int64_t sampleRate = 16000;
        double minDurationOn = 0.0;   // shortest speech segment kept
        double minDurationOff = 0.0;  // longest pause closed by merging
        double stepRatio = 0.2;       // window start distance, as a fraction of the window
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static Segmentation community() { return {}; }
        friend bool operator==(const Segmentation&, const Segmentation&) = default;
    };

    // Whether a slot's mask may reuse the embedding of a similar mask of the
    // same slot within one batch instead of running the embedding model.
    class EmbeddingSkipStrategy {
    public:
        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return EmbeddingSkipStrategy(threshold); }
        static EmbeddingSkipStrategy none() { return EmbeddingSkipStrategy(std::nullopt); }

        // The similarity threshold of `maskSimilarity`; none for `none`.
        std::optional<float> maskSimilarityThreshold() const { return threshold_; }

        friend bool operator==(const EmbeddingSkipStrategy&, const EmbeddingSkipStrategy&) = default;

    private:
        explicit EmbeddingSkipStrategy(std::optional<float> threshold) : threshold_(threshold) {}
        std::optional<float> threshold_;
    };

    struct Embedding {
        int64_t batchSize = 32;  // 1…32
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static Embedding community() { return {}; }
        friend bool operator==(const Embedding&, const Embedding&) = default;
    };

    struct Clustering {
        double threshold = 0.6;  // cosine similarity, (0, √2]
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int64_t> minSpeakers;
        std::optional<int64_t> maxSpeakers;
        std::optional<int64_t> numSpeakers;  // governs over the bounds when present

        static Clustering community() { return {}; }
        friend bool operator==(const Clustering&, const Clustering&) = default;
    };

    struct VBx {
        int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        friend bool operator==(const VBx&, const VBx&) = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
        friend bool operator==(const PostProcessing&, const PostProcessing&) = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
        friend bool operator==(const Export&, const Export&) = default;
    };

    // The flat initializer's arguments, in order, with the preset values.
    struct FlatParameters {
        double clusteringThreshold = 0.6;
        double Fa = 0.07;
        double Fb = 0.8;
        double windowDuration = 10.0;
        int64_t sampleRate = 16000;
        double segmentationStepRatio = 0.2;
        int64_t embeddingBatchSize = 32;
        bool embeddingExcludeOverlap = true;
        EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
        double minSegmentDuration = 1.0;
        double minGapDuration = 0.1;
        bool exclusiveSegments = true;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        double segmentationMinDurationOn = 0.0;
        double segmentationMinDurationOff = 0.0;
        int64_t maxVBxIterations = 20;
        double convergenceTolerance = 0.0001;
        std::optional<std::string> embeddingExportPath;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    Export exportOptions;  // the record's `export` (a keyword here)
    bool exposeChunkEmbeddings = false;

    // The five community presets, no export and no chunk embeddings.
    static OfflineDiarizerConfig defaultPreset() { return {}; }
    // Every parameter goes to its nested field; no speaker counts, no chunk embeddings.
    static OfflineDiarizerConfig flat(const FlatParameters& parameters);

    // A copy with both bounds set (each may be absent) and no exact count.
    OfflineDiarizerConfig withSpeakers(std::optional<int64_t> min, std::optional<int64_t> max) const;
    // A copy with the exact count set and no bounds.
    OfflineDiarizerConfig withSpeakers(int64_t exactly) const;

    // Throws OfflineDiarizationError for the first rule that fails; changes nothing.
    void validate() const;

    // windowDurationSeconds × sampleRate, truncated toward zero (NaN gives 0,
    // values beyond the 64-bit range saturate).
    int64_t samplesPerWindow() const;
    // stepRatio × samplesPerWindow, truncated the same way, and at least 1.
    int64_t samplesPerStep() const;

    // Flat accessors over the nested fields.
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(int64_t value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(int64_t value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(int64_t value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    const std::optional<std::string>& embeddingExportPath() const { return exportOptions.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { exportOptions.embeddingsPath = std::move(value); }

    friend bool operator==(const OfflineDiarizerConfig&, const OfflineDiarizerConfig&) = default;
};

}  // namespace vokaline

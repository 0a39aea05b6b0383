/*
 * Builds the offline diarizer config from the community presets for every stage, with export off
 * and chunk embeddings not exposed. Only the accurate quality then overrides two fields.
 */
#include "LorvaneCore/Diarization/DiarizationQualityConfig.h"

namespace lorvane {

vokaline::OfflineDiarizerConfig config(DiarizationQuality quality) {
    using Config = vokaline::OfflineDiarizerConfig;
    Config result;
    result.segmentation = Config::Segmentation::community();
    result.embedding = Config::Embedding::community();
    result.clustering = Config::Clustering::community();
    result.vbx = Config::VBx::community();
    result.postProcessing = Config::PostProcessing::community();
    result.exportOptions = Config::Export::none();
    result.exposeChunkEmbeddings = false;
    if (quality == DiarizationQuality::accurate) {
        // These override the preset: a 0.1 step ratio between windows, and a zero minimum duration
        // so no segment is too short to be embedded.
        result.segmentation.stepRatio = 0.1;
        result.embedding.minSegmentDurationSeconds = 0.0;
    }
    return result;
}

}  // namespace lorvane

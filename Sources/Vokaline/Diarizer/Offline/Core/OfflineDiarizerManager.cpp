/*
 * Runs offline speaker diarization end to end. It loads or reuses models_, then runs segmentation
 * and embedding extraction concurrently, linked by a chunk channel. It then clusters the
 * embeddings, assigns each one to a centroid and rebuilds timed speaker segments. Model
 * preparation tries one load, and if it fails, purges the cached repository and loads again; each
 * successful load prewarms both models. Every process overload ends in the source-based one, which
 * validates the configuration first and prepares models on demand.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Elapsed.h"
#include "Vokaline/Diarizer/Offline/Clustering/AHCClustering.h"
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountRefit.h"
#include "Vokaline/Diarizer/Offline/Clustering/VBxClustering.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineClusterAssignment.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkChannel.h"
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Vokaline/Diarizer/Offline/Utils/CountText.h"
#include "Vokaline/Diarizer/Offline/Utils/OfflineReconstruction.h"
#include "Vokaline/Diarizer/Offline/Utils/ProfilingLog.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/AudioSourceFactory.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <chrono>
#include <map>

namespace vokaline {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The extractor over the published embedding graph when the models carry it,
// else over the FBank and embedding models.
std::unique_ptr<OfflineEmbeddingExtractor> makeExtractor(const OfflineDiarizerModels& models,
                                                         std::shared_ptr<PLDATransform> plda,
                                                         const OfflineDiarizerConfig& config) {
    // A non-null exportedEmbedding is preferred; otherwise the FBank and embedding models are
    // used. The PLDA transform goes to whichever extractor is built.
    if (models.exportedEmbedding)
        return OfflineEmbeddingExtractor::makeExported(models.exportedEmbedding, std::move(plda), config);
    return OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel, std::move(plda), config);
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

// Installs models directly without the prewarm that prepareModels performs.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& modelsFolder) const {
    const fs::path repository = modelsFolder / repo::folderName(Repo::diarizer);
    std::error_code error;
    // symlink_status also sees a dangling link. With the error_code overload, a failed status
    // query counts as absent instead of throwing; remove_all may still throw.
    if (!fs::exists(fs::symlink_status(repository, error))) return;
    fs::remove_all(repository);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<coreml::MLModelConfiguration>&, bool forceRedownload) {
    // Models already loaded are kept unless a reload is forced. The model-configuration argument
    // is not used.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // Absolute and normalized, so both load attempts, the purge and the log messages all refer to
    // one path.
    const fs::path folder =
        fs::absolute(directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
    const auto adopt = [&](OfflineDiarizerModels loaded) {
        models_ = std::move(loaded);
        logger_.info("Offline diarizer models initialized");
        prewarmModelsIfNeeded(*models_);
    };
    // A forced reload clears the cache first. A purge failure is only logged, so the load is still
    // attempted.
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(folder);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    try {
        adopt(OfflineDiarizerModels::load(folder));
        logger_.info("Offline diarizer models loaded from " + folder.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
        logger_.info("Attempting fallback download and compilation");
    }
    // After a failed first load, the cached repository is removed, so the second load runs against
    // an emptied folder.
    try {
        purgeDiarizerRepo(folder);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        adopt(OfflineDiarizerModels::load(folder));
        logger_.info("Fallback download + compile completed in " + printfNumber("%.2f", models_->compilationDuration) +
                     "s at " + folder.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        // Only the fallback failure reaches the caller; models_ keeps whatever it held before this
        // call.
        throw;
    }
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    // Clamped to at least one sample, so the zero tensor has a valid shape even when the window
    // truncates to 0.
    const int64_t window = std::max<int64_t>(config_.samplesPerWindow(), 1);
    auto started = Clock::now();
    // Prewarm failures are logged at debug level and never abort preparation; each of the two
    // stacks is timed on its own.
    try {
        auto zeros = std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, 1, window},
                                                            coreml::MLMultiArrayDataType::Float32);
        const ZeroCopyDiarizerFeatureProvider input({{"audio", coreml::MLFeatureValue(zeros)}});
        prefetchToNeuralEngine(*zeros);
        (void)models.segmentationModel->prediction(input, coreml::MLPredictionOptions{});
        logger_.debug("Segmentation model prewarmed in " + printfNumber("%.3f", platform::secondsSince(started)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    started = Clock::now();
    try {
        auto plda = std::make_shared<PLDATransform>(models.pldaRhoModel, models.pldaPsi);
        auto extractor = makeExtractor(models, plda, config_);
        // Minimal input: one chunk, one frame and one speaker with weight 1, paired below with one
        // window of zero audio.
        SegmentationOutput silence;
        silence.logProbs = {{{0.0f}}};
        silence.speakerWeights = {{{1.0f}}};
        silence.numChunks = 1;
        silence.numFrames = 1;
        silence.numSpeakers = 1;
        silence.chunkOffsets = {0.0};
        // Floored at 1 ms, so the frame duration is never zero or negative.
        silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        (void)extractor->extractEmbeddings(std::vector<float>(static_cast<size_t>(window), 0.0f), silence);
        logger_.debug("Embedding stack prewarmed in " + printfNumber("%.3f", platform::secondsSince(started)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progress) {
    const AudioSourceFactory factory;
    // Decoded at the configured sample rate, so sample counts agree with samplesPerWindow and
    // samplesPerStep.
    auto made = factory.makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
    // cleanup runs on success and on failure, and the exception is then rethrown unchanged.
    try {
        DiarizationResult result = process(made.source, made.loadDuration, progress);
        made.source.cleanup();
        return result;
    } catch (...) {
        made.source.cleanup();
        throw;
    }
}

DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio, const ProgressCallback& progress) {
    const ArrayAudioSampleSource source(audio);
    return process(source, 0.0, progress);
}

DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource& source, double audioLoadingSeconds,
                                                  const ProgressCallback& progress) {
    // Validation comes first, so a bad configuration throws before any model is loaded.
    config_.validate();
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels& models = *models_;

    const auto runStarted = Clock::now();
    const int64_t total = source.sampleCount();
    const int64_t step = config_.samplesPerStep();
    // Ceiling of total / step, at least 1. Example: 100000 samples with a 32000 step give 3, plus
    // 1 for the remainder, so 4. It serves only as the progress denominator.
    const int64_t estimated = std::max<int64_t>(1, total / step + (total % step > 0 ? 1 : 0));

    // Both stages on the task pool, joined by the unbounded channel; the
    // caller's stop request does not reach them, and both end before this returns.
    SegmentationChunkChannel channel;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> embeddings;
    double segmentationSeconds = 0, extractionSeconds = 0;
    std::exception_ptr segmentationError, extractionError;
    {
        // The group's scope closes only after wait(), so the locals captured by reference outlive
        // both tasks.
        platform::TaskGroup stages;
        stages.spawn([&](std::stop_token) {
            const auto started = Clock::now();
            try {
                int64_t decoded = 0;
                segmentation =
                    OfflineSegmentationProcessor(models.segmentationScoresCheck)
                        .process(source, *models.segmentationModel, config_, [&](const SegmentationChunk& chunk) {
                            ++decoded;
                            if (progress) progress(decoded, estimated);
                            // A rejected push tells the segmentation processor to stop early
                            // instead of decoding the rest of the audio.
                            return channel.push(chunk) ? SegmentationChunkContinuation::proceed
                                                       : SegmentationChunkContinuation::stop;
                        });
                segmentationSeconds = platform::secondsSince(started);
                channel.finish();
            } catch (...) {
                segmentationError = std::current_exception();
                // Finishing the channel with the error keeps the extraction task from waiting
                // forever on a stream that will never end.
                channel.finish(segmentationError);
            }
        });
        stages.spawn([&](std::stop_token) {
            const auto started = Clock::now();
            try {
                auto plda = std::make_shared<PLDATransform>(models.pldaRhoModel, models.pldaPsi);
                auto extractor = makeExtractor(models, plda, config_);
                embeddings = extractor->extractEmbeddings(source, channel);
                extractionSeconds = platform::secondsSince(started);
            } catch (...) {
                extractionError = std::current_exception();
            }
            // Runs on success and on failure alike. A producer that is still running then sees its
            // pushes rejected and stops, instead of filling the unbounded channel.
            channel.consumerGone();
        });
        stages.wait();
    }
    // When both stages failed, the segmentation error is the one rethrown.
    if (segmentationError) std::rethrow_exception(segmentationError);
    if (extractionError) std::rethrow_exception(extractionError);

    logger_.debug("Segmentation completed in " + platform::doubleText(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings.size()) + " vectors in " +
                  platform::doubleText(extractionSeconds) + "s (async)");
    // A separate PLDA instance for clustering; the instances built inside the tasks stay with
    // their extractors.
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    // With no embeddings at all, the run ends with noSpeechDetected before any clustering.
    if (embeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    using Ops = OfflineClusterAssignment;
    Ops::Vectors features, rho;
    features.reserve(embeddings.size());
    rho.reserve(embeddings.size());
    for (const auto& e : embeddings) {
        features.emplace_back(e.embedding256.begin(), e.embedding256.end());
        rho.push_back(e.rho128);
    }
    const auto clusteringStarted = Clock::now();
    // Clustering learns only from the selected training indices, but every embedding, including
    // any left out here, is assigned to a centroid later.
    const auto training = Ops::selectTrainingEmbeddings(embeddings);
    Ops::Vectors trainingFeatures, trainingRho;
    for (int64_t index : training) {
        trainingFeatures.push_back(features[static_cast<size_t>(index)]);
        trainingRho.push_back(rho[static_cast<size_t>(index)]);
    }
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(embeddings.size()) +
                  " embeddings (NaN filtered)");

    std::vector<int64_t> initialClusters;
    // Two or more vectors go to agglomerative clustering, one vector becomes cluster 0, and none
    // leaves initialClusters empty.
    if (trainingFeatures.size() >= 2)
        initialClusters = AHCClustering().cluster(trainingFeatures, config_.clustering.threshold);
    else if (trainingFeatures.size() == 1)
        initialClusters = {0};

    // Without a PLDA model (the published graphs carry none) there is nothing
    // for VBx to refine in, and the agglomerative clusters are final.
    VBxOutput vbx;
    if (!trainingFeatures.empty() && !initialClusters.empty()) {
        const auto& c = config_.clustering;
        std::optional<SpeakerCountConstraints> constraints;
        // Constraints are resolved only when some speaker count is set, and the training-set size
        // is passed as the number of items.
        if (c.numSpeakers || c.minSpeakers || c.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<int64_t>(trainingFeatures.size()), c.numSpeakers,
                                                           c.minSpeakers, c.maxSpeakers);
        if (plda.hasProjection()) {
            vbx = VBxClustering(config_, plda)
                      .refineWithConstraints(trainingRho, trainingFeatures, initialClusters, constraints);
        } else {
            logger_.debug("No PLDA model: agglomerative clusters taken as final");
            vbx = refitToSpeakerCount(clustersFromLabels(initialClusters), trainingFeatures, constraints, logger_);
        }
    } else {
        // Reached when there is no training vector or no initial label; labels are converted as
        // they are, without refinement.
        vbx = clustersFromLabels(initialClusters);
    }

    auto centroids = Ops::computeCentroids(trainingFeatures, vbx, initialClusters);
    // When clustering yields no centroids, fallback centroids are computed from all features, so
    // assignment still has targets.
    if (centroids.empty()) centroids = Ops::computeFallbackCentroids(features);
    const auto assignments = Ops::assignEmbeddings(features, centroids);
    // Assignments are per embedding; this maps them back onto segmentation chunks, sized by the
    // centroid count.
    const auto chunkAssignments =
        Ops::buildChunkAssignments(segmentation, embeddings, assignments, static_cast<int64_t>(centroids.size()));
    const double clusteringSeconds = platform::secondsSince(clusteringStarted);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + platform::doubleText(clusteringSeconds) + "s with no assignments");
    } else {
        // std::map keeps the cluster ids sorted in the log. Example: assignments {0, 1, 0} give
        // {0: 2, 1: 1}.
        std::map<int64_t, int64_t> histogram;
        for (int64_t a : assignments) ++histogram[a];
        logger_.debug("Clustering completed in " + platform::doubleText(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) +
                      " centroids (assignment histogram: " + countMapText(histogram) + ")");
    }

    const OfflineReconstruction reconstruction(config_);
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(segmentation, chunkAssignments, centroids);
    result.speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(result.segments);
    // The optional embedding export and the public chunk embeddings both use the final
    // assignments.
    if (config_.exportOptions.embeddingsPath)
        Ops::exportEmbeddings(embeddings, assignments, *config_.exportOptions.embeddingsPath, logger_);
    if (config_.exposeChunkEmbeddings)
        result.chunkEmbeddings = Ops::buildPublicChunkEmbeddings(embeddings, assignments, logger_);

    const double elapsed = platform::secondsSince(runStarted);
    // Post-processing is the wall time left after the three measured stages. It is clamped at 0
    // because segmentation and extraction overlap, so their sum can exceed the elapsed time.
    const double postProcessing = std::max(0.0, elapsed - segmentationSeconds - extractionSeconds - clusteringSeconds);
    result.timings = PipelineTimings(models.compilationDuration, audioLoadingSeconds, segmentationSeconds,
                                     extractionSeconds, clusteringSeconds, postProcessing);
    return result;
}

}  // namespace vokaline

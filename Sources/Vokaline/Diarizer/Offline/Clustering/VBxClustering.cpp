/*
 * Refines agglomerative speaker labels with Variational Bayes over PLDA-projected features. refine
 * turns the labels into a one-hot frame-by-speaker matrix gamma and calls runVBx. runVBx
 * alternates per-speaker model updates (done with BLAS) and gamma updates until the ELBO settles
 * or the pass limit is reached. The argmax of each final gamma row becomes the hard label. A size
 * check that throws in runVBx is caught in refine, which falls back to the warm-start gamma with
 * uniform weights. refineWithConstraints then applies the speaker-count refit.
 */
#include "Vokaline/Diarizer/Offline/Clustering/VBxClustering.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Concurrency/BlasThreads.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountRefit.h"
#include "Vokaline/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Vokaline/Diarizer/Offline/Utils/CountText.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace vokaline {

namespace {

// 2^31 keeps every size and product within the int arguments that the BLAS calls take.
constexpr int64_t kSizeLimit = int64_t{1} << 31;
constexpr double kLogTwoPi = 1.8378770664093453;
// The floors keep the square root and logarithm of variances and priors finite.
constexpr double kPhiFloor = 1e-12;
constexpr double kPriorFloor = 1e-8;
constexpr double kSmoothing = 7.0;

// Divides a row by its sum when that is positive and finite; a uniform row otherwise.
void normaliseRow(double* row, size_t count, double sum) {
    // The test also rejects a NaN sum, which would otherwise spread into every entry.
    if (sum > 0 && std::isfinite(sum)) {
        for (size_t s = 0; s < count; ++s) row[s] /= sum;
    } else {
        for (size_t s = 0; s < count; ++s) row[s] = 1.0 / static_cast<double>(count);
    }
}

VBxOutput emptyOutput() { return {}; }

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform, AppLogger logger)
    : VBxClustering(std::move(config), pldaTransform.phiParameters(), std::move(logger)) {}

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger)
    : config_(std::move(config)),
      psi_(std::move(psi)),
      logger_(std::move(logger)),
      signposter_("com.vokaline.diarization", "PointsOfInterest") {}

VBxClustering::Inference VBxClustering::runVBx(const std::vector<double>& features, int64_t frameCount,
                                               int64_t dimension, const std::vector<double>& phiIn,
                                               std::vector<double> gamma, int64_t speakerCount, int64_t maxIterations,
                                               double epsilon, double Fa, double Fb, double initSmoothing) {
    if (!(frameCount >= 0 && frameCount < kSizeLimit))
        throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (!(speakerCount >= 0 && speakerCount < kSizeLimit))
        throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (!(dimension >= 0 && dimension < kSizeLimit))
        throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    // The S×D blocks are indexed as one array, so their product must also fit.
    if (speakerCount * dimension >= kSizeLimit)
        throw ASRError::processingFailed("VBx speaker count × feature dimension exceeds supported range");

    const auto T = static_cast<size_t>(frameCount);
    const auto S = static_cast<size_t>(speakerCount);
    const auto D = static_cast<size_t>(dimension);
    // Zero speakers or inputs too short for the given sizes return an empty Inference.
    if (S == 0 || gamma.size() < T * S || features.size() < T * D || phiIn.size() < D) return {};

    // Warm start: smoothed, then rows normalised.
    if (initSmoothing >= 0) {
        for (size_t t = 0; t < T; ++t) {
            double* row = gamma.data() + t * S;
            // Subtracting the row maximum keeps exp from overflowing.
            double maximum = row[0] * initSmoothing;
            for (size_t s = 1; s < S; ++s) maximum = std::max(maximum, row[s] * initSmoothing);
            double sum = 0;
            for (size_t s = 0; s < S; ++s) {
                row[s] = std::exp(row[s] * initSmoothing - maximum);
                sum += row[s];
            }
            normaliseRow(row, S, sum);
        }
    }
    // Rows are normalised again in every case, so a negative initSmoothing still leaves proper
    // distributions, and an all-zero row becomes uniform.
    for (size_t t = 0; t < T; ++t) {
        double* row = gamma.data() + t * S;
        double sum = 0;
        for (size_t s = 0; s < S; ++s) sum += row[s];
        normaliseRow(row, S, sum);
    }

    Inference result;
    result.pi.assign(S, 1.0 / static_cast<double>(S));
    std::vector<double> phi(D), root(D), R(T * D), G(T);
    for (size_t d = 0; d < D; ++d) {
        phi[d] = phiIn[d] <= kPhiFloor ? kPhiFloor : phiIn[d];
        root[d] = std::sqrt(phi[d]);
    }
    for (size_t t = 0; t < T; ++t) {
        double squares = 0;
        for (size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            // R scales each feature by √phi, so both dgemm products below already include the
            // variance weighting.
            R[t * D + d] = x * root[d];
            squares += x * x;
        }
        // G[t] is the frame's log-density under a standard normal: −½(D·log 2π + |x|²).
        G[t] = -0.5 * (static_cast<double>(D) * kLogTwoPi + squares);
    }

    const double ratio = Fa / Fb;
    std::vector<double> Ns(S), invL(S * D), alpha(S * D), gammaR(S * D), c(S), logP(T * S), logPi(S);
    result.elbos.reserve(static_cast<size_t>(std::max<int64_t>(maxIterations, 0)));
    const auto ti = static_cast<int>(T);
    const auto si = static_cast<int>(S);
    const auto di = static_cast<int>(D);
    platform::keepBlasOnOneThread();
    for (int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        std::fill(Ns.begin(), Ns.end(), 0.0);
        for (size_t t = 0; t < T; ++t)
            for (size_t s = 0; s < S; ++s) Ns[s] += gamma[t * S + s];
        for (size_t s = 0; s < S; ++s)
            for (size_t d = 0; d < D; ++d) {
                // invL is the posterior variance per speaker and dimension, 1/(1 +
                // (Fa/Fb)·Ns·phi). A denominator at or below 1e-12 is capped at 1e12.
                const double denominator = 1 + ratio * Ns[s] * phi[d];
                invL[s * D + d] = denominator <= 1e-12 ? 1e12 : 1 / denominator;
            }
        // gammaᵀ·R: S×D.
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, si, di, ti, 1.0, gamma.data(), si, R.data(), di, 0.0,
                    gammaR.data(), di);
        // alpha is the posterior mean of each speaker's model: (Fa/Fb)·invL times the
        // gamma-weighted sum of R.
        for (size_t i = 0; i < S * D; ++i) alpha[i] = ratio * (invL[i] * gammaR[i]);
        for (size_t s = 0; s < S; ++s) {
            double sum = 0;
            // c[s] is the expected squared norm of speaker s's model, weighted by phi, as used in
            // the log-likelihood below.
            for (size_t d = 0; d < D; ++d) sum += (invL[s * D + d] + alpha[s * D + d] * alpha[s * D + d]) * phi[d];
            c[s] = sum;
        }
        // R·alphaᵀ: T×S.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, ti, si, di, 1.0, R.data(), di, alpha.data(), di, 0.0,
                    logP.data(), si);
        // Speaker log-priors come from the previous pass's pi (uniform on the first pass).
        for (size_t s = 0; s < S; ++s) logPi[s] = std::log(std::max(result.pi[s], kPriorFloor));

        double evidence = 0;
        for (size_t t = 0; t < T; ++t) {
            double* a = logP.data() + t * S;
            // Each frame's score for each speaker is Fa times its expected log-likelihood, plus
            // that speaker's log-prior.
            for (size_t s = 0; s < S; ++s) a[s] = Fa * (a[s] - 0.5 * c[s] + G[t]) + logPi[s];
            double maximum = a[0];
            for (size_t s = 1; s < S; ++s)
                if (a[s] > maximum) maximum = a[s];
            double z = 0;
            for (size_t s = 0; s < S; ++s) {
                a[s] = std::exp(a[s] - maximum);
                z += a[s];
            }
            double* row = gamma.data() + t * S;
            // Log-sum-exp: gamma becomes the softmax of the scores, and log z plus the maximum
            // adds the frame's log-evidence.
            if (z > 0 && std::isfinite(z)) {
                for (size_t s = 0; s < S; ++s) row[s] = a[s] / z;
                evidence += maximum + std::log(z);
            } else {
                // A zero or non-finite z gives a uniform row, and only the maximum is counted
                // toward the evidence.
                for (size_t s = 0; s < S; ++s) row[s] = 1.0 / static_cast<double>(S);
                evidence += maximum;
            }
        }

        std::fill(result.pi.begin(), result.pi.end(), 0.0);
        for (size_t t = 0; t < T; ++t)
            for (size_t s = 0; s < S; ++s) result.pi[s] += gamma[t * S + s];
        double priorSum = 0;
        for (double value : result.pi) priorSum += value;
        // pi is re-estimated from the new gamma and used for the priors of the next pass.
        normaliseRow(result.pi.data(), S, priorSum);

        double logInvL = 0, sumInvL = 0, sumAlpha = 0;
        for (size_t i = 0; i < S * D; ++i) {
            logInvL += std::log(invL[i]);
            sumInvL += invL[i];
            sumAlpha += alpha[i] * alpha[i];
        }
        // The ELBO adds to the evidence Fb/2 times the negative KL divergence of the speaker
        // posteriors from their standard-normal prior.
        const double elbo = evidence + (Fb / 2) * (logInvL - sumInvL - sumAlpha + static_cast<double>(S * D));
        result.elbos.push_back(elbo);
        // A change in ELBO below epsilon stops the loop, which needs at least two passes. A
        // maxIterations of 0 or less leaves only the warm-started gamma and no ELBOs.
        if (iteration > 0 && std::fabs(elbo - result.elbos[result.elbos.size() - 2]) < epsilon) break;
    }
    result.gamma = std::move(gamma);
    return result;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int64_t>& initialClusters) const {
    const size_t T = rhoFeatures.size();
    if (T == 0) return emptyOutput();
    const size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return emptyOutput();
    }
    [[maybe_unused]] const auto interval = signposter_.beginInterval("VBx Clustering Algorithm");

    std::vector<double> phi = psi_;
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(psi_.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        // A psi of the wrong length cannot weight the dimensions, so every variance becomes 1.
        phi.assign(D, 1.0);
    }

    // Labels past the last rho vector have no frame and are left out.
    const std::vector<int64_t> labels(
        initialClusters.begin(), initialClusters.begin() + static_cast<ptrdiff_t>(std::min(T, initialClusters.size())));
    std::map<int64_t, int64_t> histogram;
    for (int64_t label : labels) ++histogram[label];
    // S counts the distinct labels, at least 1, so runVBx gets one column per warm-start cluster.
    const size_t S = std::max<size_t>(histogram.size(), 1);
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + countMapText(histogram));

    // A shorter rho vector counts as zeros past its end; a longer one is cut to D.
    std::vector<double> X(T * D, 0.0);
    for (size_t t = 0; t < T; ++t) {
        const auto& row = rhoFeatures[t];
        std::copy_n(row.begin(), std::min(row.size(), D), X.begin() + static_cast<ptrdiff_t>(t * D));
    }

    // Without labels, every row starts uniform. Rows for frames past the last label stay all zero,
    // and runVBx turns them into uniform rows.
    std::vector<double> gamma0(T * S, labels.empty() ? 1.0 / static_cast<double>(S) : 0.0);
    for (size_t j = 0; j < labels.size(); ++j) {
        // A label outside 0…S−1 is clamped: labels {0, 5} give S = 2, and label 5 takes column 1.
        const int64_t column = std::clamp<int64_t>(labels[j], 0, static_cast<int64_t>(S) - 1);
        gamma0[j * S + static_cast<size_t>(column)] = 1;
    }

    Inference inference;
    try {
        inference = runVBx(X, static_cast<int64_t>(T), static_cast<int64_t>(D), phi, gamma0, static_cast<int64_t>(S),
                           config_.vbx.maxIterations, config_.vbx.convergenceTolerance, config_.clustering.warmStartFa,
                           config_.clustering.warmStartFb, kSmoothing);
    } catch (const std::exception& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // The fallback keeps the warm-start gamma, uniform weights and no ELBOs, so the output
        // below is still built.
        inference = {gamma0, std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput output;
    output.gamma.reserve(T);
    std::vector<int64_t> hard(T, 0);
    for (size_t t = 0; t < T; ++t) {
        const auto begin = inference.gamma.begin() + static_cast<ptrdiff_t>(t * S);
        output.gamma.emplace_back(begin, begin + static_cast<ptrdiff_t>(S));
        // The comparison is strict, so a tie goes to the lower speaker index.
        for (size_t s = 1; s < S; ++s)
            if (output.gamma[t][s] > output.gamma[t][static_cast<size_t>(hard[t])]) hard[t] = static_cast<int64_t>(s);
    }
    if (inference.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(inference.pi.begin(), inference.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + platform::doubleText(*smallest) +
                      ", max: " + platform::doubleText(*largest) + ", count: " + std::to_string(S));
    }
    output.pi = std::move(inference.pi);
    output.hardClusters = {std::move(hard)};
    // numClusters is S even when some column never wins an argmax.
    output.numClusters = static_cast<int64_t>(S);
    output.elbos = std::move(inference.elbos);
    return output;
}

VBxOutput VBxClustering::refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                               const std::vector<std::vector<double>>& trainingEmbeddings,
                                               const std::vector<int64_t>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints) const {
    // The refit works on the embeddings given for training, not on the rho features that VBx used.
    return refitToSpeakerCount(refine(rhoFeatures, initialClusters), trainingEmbeddings, constraints, logger_);
}

}  // namespace vokaline

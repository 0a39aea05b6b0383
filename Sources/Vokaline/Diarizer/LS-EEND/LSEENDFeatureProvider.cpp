/*
 * Feeds LS-EEND from raw audio. Samples go into an audio queue, computeFeatures turns whole audio
 * chunks into log-mel frames normalised by a running mean and appends them to the mel queue, and
 * emitNextChunk pops one model chunk, moves the decoder-mask window on and loads the shared input.
 * Snapshot, rollback and reset change the queues, the mean and the mask position together under
 * the lock, and the model state only when asked.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDFeatureProvider.h"

#include <algorithm>

namespace vokaline {

namespace {

// E.g. convDelay 2 and chunkSize 3 give 0 0 1 1 1.
std::vector<float> maskTemplate(const LSEENDMetadata& metadata) {
    std::vector<float> mask(static_cast<size_t>(metadata.convDelay), 0.0f);
    mask.resize(mask.size() + static_cast<size_t>(metadata.chunkSize), 1.0f);
    return mask;
}

// Audio chunks of silence whose features cover the feature queue's right context.
int64_t trailingSilenceChunks(const LSEENDMetadata& m) {
    // Rounded up to whole chunks; e.g. contextSize 7, subsampling 2 and chunkSize 3 give a right
    // context of 6 over chunks of 6 frames, so 1 chunk, and a context not above 0 needs none.
    const int64_t rightContext = m.contextSize - m.subsampling + 1;
    const int64_t chunkFrames = m.subsampling * m.chunkSize;
    return rightContext > 0 ? (rightContext + chunkFrames - 1) / chunkFrames : 0;
}

StreamingChunkQueue freshMelQueue(const LSEENDMetadata& m) {
    return {m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels};
}

StreamingChunkQueue freshAudioQueue(const LSEENDMetadata& m) {
    const int64_t halfFFT = m.nFFT() / 2;
    // An audio chunk is hopLength samples for each frame of a mel chunk: subsampling × chunkSize ×
    // hopLength samples.
    return {m.subsampling * m.chunkSize * m.hopLength, halfFFT, halfFFT - m.hopLength, 1};
}

}  // namespace

// flushSampleCount is hopLength × (contextSize + convDelay × subsampling) + nFFT / 2; e.g. 160 ×
// (7 + 8 × 10) + 256 = 14176.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : metadata_(metadata),
      nMels_(metadata.nMels),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      trailingSilenceChunks_(trailingSilenceChunks(metadata)),
      decoderMask_(maskTemplate(metadata)),
      melSpectrogram_(static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels),
                      static_cast<int>(metadata.nFFT()), static_cast<int>(metadata.hopLength),
                      static_cast<int>(metadata.winLength), 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped,
                      true),
      converter_(static_cast<double>(metadata.sampleRate), false),
      melQueue_(snapshot ? std::move(snapshot->melQueue) : freshMelQueue(metadata)),
      audioQueue_(snapshot ? std::move(snapshot->audioQueue) : freshAudioQueue(metadata)),
      cmnMean_(snapshot ? std::move(snapshot->cmnMean) : std::vector<float>(static_cast<size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0) {
    // A snapshot's state is moved into the input rather than copied again.
    input_ =
        std::make_shared<LSEENDInput>(metadata, snapshot ? std::optional(std::move(snapshot->state)) : std::nullopt);
}

int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    // The converter keeps no state, so the resampling needs no lock; what it
    // throws leaves the queues untouched.
    std::vector<float> resampled;
    // Resampling happens only with a given rate that differs from the model's; the resampled
    // buffer outlives the span that now points at it.
    if (sampleRate && !samples.empty() && *sampleRate != static_cast<double>(metadata_.sampleRate)) {
        resampled = converter_.resample(samples, *sampleRate);
        samples = resampled;
    }
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    // Without eager preprocessing, features wait for emitNextChunk or a drain with flush.
    if (eagerPreprocessing) computeFeatures();
}

int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    const std::vector<float> samples = converter_.resampleAudioFile(file);
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    computeFeatures();
    // Counts samples at the model's rate, after resampling.
    return static_cast<int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    audioQueue_.appendZeros(flushSampleCount_);
    // Counts the samples past the context that do not fill a chunk; e.g. chunks of 16000, context
    // 256 and 40256 unread give 8000, so 8000 zeros are added.
    const int64_t remainder =
        std::max<int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % audioQueue_.chunkFloats();
    if (remainder > 0) audioQueue_.appendZeros(audioQueue_.chunkFloats() - remainder);
    // The feature queue needs its right context beyond the last padded chunk
    // before that chunk can go out; whole silent audio chunks provide it.
    audioQueue_.appendZeros(trailingSilenceChunks_ * audioQueue_.chunkFloats());
    if (flush) computeFeatures();
}

void LSEENDFeatureProvider::computeFeatures() {
    const auto slice = audioQueue_.popAllChunks();
    // Nothing is computed until a whole audio chunk is queued.
    if (!slice) return;
    auto mel = melSpectrogram_.computeFlatTransposed(*slice, 0, AudioMelSpectrogram::PaddingMode::prePadded);
    const size_t bands = static_cast<size_t>(nMels_);
    const size_t values = static_cast<size_t>(mel.melLength) * bands;
    float* mean = cmnMean_.data();
    // Incremental mean per band: mean += (x − mean) / n. E.g. band values 2 then 4 give means 2
    // then 3 and outputs 0 then 1.
    for (size_t start = 0; start < values; start += bands) {
        float* frame = mel.mel.data() + start;
        ++cmnCount_;
        const float count = static_cast<float>(cmnCount_);
        for (size_t band = 0; band < bands; ++band) {
            const float value = frame[band] * log10Scale;
            mean[band] += (value - mean[band]) / count;
            frame[band] = value - mean[band];
        }
    }
    melQueue_.append(std::span<const float>(mel.mel.data(), values));
}

std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    computeFeatures();
    const auto chunk = melQueue_.popNextChunk();
    // Nothing ready leaves the mask position unchanged.
    if (!chunk) return nullptr;
    const int64_t chunkFrames = metadata_.chunkSize;
    const int64_t templateCount = static_cast<int64_t>(decoderMask_.size());
    // The window moves chunkSize on but stops at the template's end; e.g. a template 0 0 1 1 1
    // with chunkSize 3 gives masks 0 0 1, then 1 1 1 for every later chunk, with last arguments 2,
    // then 0.
    const int64_t end = std::min(templateCount, decoderMaskEnd_ + chunkFrames);
    decoderMaskEnd_ = end;
    const int64_t maskStart = std::max<int64_t>(0, end - chunkFrames);
    const std::span<const float> mask(decoderMask_.data() + maskStart, static_cast<size_t>(end - maskStart));
    input_->loadInputs(*chunk, mask, std::min(chunkFrames, templateCount - end));
    return input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    // The state is copied deeply, so later predictions cannot change the snapshot.
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    // With keepingState the model keeps what it has learned since the snapshot.
    if (!keepingState) input_->setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset(bool keepingState) {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    audioQueue_.reset();
    melQueue_.reset();
    // Mean, count and mask position restart whether or not the model state is kept.
    if (!keepingState) input_->resetState();
}

// Each getter returns a copy, or the shared input pointer, taken under the lock.
std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::input() const {
    std::lock_guard guard(lock_);
    return input_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard guard(lock_);
    return melQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard guard(lock_);
    return audioQueue_;
}

std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard guard(lock_);
    return cmnMean_;
}

int64_t LSEENDFeatureProvider::cmnCount() const {
    std::lock_guard guard(lock_);
    return cmnCount_;
}

int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard guard(lock_);
    return decoderMaskEnd_;
}

}  // namespace vokaline

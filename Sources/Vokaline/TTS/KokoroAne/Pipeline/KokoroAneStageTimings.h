#pragma once

namespace vokaline {

// How long each stage's model call of one synthesis took, in milliseconds.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;

    double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }

    // Adds each stage's time of `other` to this one's.
    KokoroAneStageTimings& operator+=(const KokoroAneStageTimings& other) {
        albert += other.albert;
        postAlbert += other.postAlbert;
        alignment += other.alignment;
        prosody += other.prosody;
        noise += other.noise;
        vocoder += other.vocoder;
        tail += other.tail;
        return *this;
    }

    bool operator==(const KokoroAneStageTimings&) const = default;
};

}  // namespace vokaline

/*
 * Computes the frame-based diarization error rate. Arguments are validated before any memory is
 * allocated. Each side's labels become indices, and the segments are drawn into per-frame bitsets.
 * Overlap counts over every frame feed a Hungarian assignment that maps hypothesis speakers onto
 * reference speakers. Each frame the collar mask leaves scored is then split into miss, false
 * alarm and confusion, and frame counts are turned into seconds by multiplying by the frame step.
 */
#include "Vokaline/Diarizer/DiarizationDER.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/Diarizer/Hungarian.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vokaline::DiarizationDER {

namespace {

// Labels in first-seen order, and each segment's index into them.
struct SpeakerTable {
    std::vector<std::string> labels;
    std::vector<size_t> segmentSpeakers;
};

SpeakerTable speakerTable(const std::vector<DERSpeakerSegment>& segments) {
    SpeakerTable table;
    std::unordered_map<std::string, size_t> indices;
    table.segmentSpeakers.reserve(segments.size());
    for (const DERSpeakerSegment& segment : segments) {
        // For a repeated label, emplace returns the existing entry, so labels A, B, A give labels
        // [A, B] and segmentSpeakers [0, 1, 0].
        const auto [entry, added] = indices.emplace(segment.speaker, table.labels.size());
        if (added) table.labels.push_back(segment.speaker);
        table.segmentSpeakers.push_back(entry->second);
    }
    return table;
}

void requireFiniteTimes(const std::vector<DERSpeakerSegment>& segments, const char* name) {
    for (size_t i = 0; i < segments.size(); ++i) {
        // Both times are checked, so the message names the exact field, such as "ref[2].end".
        for (const auto& [field, value] : {std::pair{"start", segments[i].start}, std::pair{"end", segments[i].end}}) {
            if (!std::isfinite(value))
                throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) + "]." + field +
                                            " must be finite, got " + platform::doubleText(value));
        }
    }
}

// The frame count of the extent, checked as the caller's error; reads only
// the arguments, so it runs before anything is allocated.
size_t checkedFrameCount(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                         double frameStep, double collar) {
    if (!std::isfinite(frameStep) || !(frameStep > 0))
        throw std::invalid_argument("frameStep must be finite and above 0, got " + platform::doubleText(frameStep));
    if (!std::isfinite(collar) || !(collar >= 0))
        throw std::invalid_argument("collar must be finite and at least 0, got " + platform::doubleText(collar));
    requireFiniteTimes(ref, "ref");
    requireFiniteTimes(hyp, "hyp");
    // Starting at 0 means segments that end at or before 0 still give an extent of one frame.
    double maxEnd = 0;
    for (const auto* segments : {&ref, &hyp})
        for (const DERSpeakerSegment& segment : *segments) maxEnd = std::max(maxEnd, segment.end);
    // With maxEnd 10 and frameStep 0.5 this is 20, and 21 frames are returned. A tiny step can
    // push the quotient to infinity, which fails the test below.
    const double frames = std::ceil(maxEnd / frameStep);
    if (!(frames < 0x1p63))
        throw std::invalid_argument("extent " + platform::doubleText(maxEnd) + " s at frameStep " +
                                    platform::doubleText(frameStep) + " reaches 2^63 frames");
    return static_cast<size_t>(frames) + 1;
}

// Frame-major activity bits: `stride` bytes per frame, bit s of a frame's
// bytes set while speaker s speaks. Eight speakers share a byte, so two hours
// of 10 ms frames with a handful of speakers take under a megabyte.
struct Activity {
    size_t stride = 0;
    std::vector<uint8_t> bits;

    const uint8_t* row(size_t frame) const { return bits.data() + frame * stride; }
};

// Frames [first, last) of every segment with speech, the bounds rounded to
// the nearest frame (halves down).
Activity activity(const std::vector<DERSpeakerSegment>& segments, const SpeakerTable& table, size_t numFrames,
                  double frameStep) {
    Activity active;
    // One byte per eight speakers, rounded up: 9 speakers take 2 bytes per frame, and no speakers
    // take none.
    active.stride = (table.labels.size() + 7) / 8;
    // Guards the multiplication below against wrapping around.
    if (active.stride != 0 && numFrames > SIZE_MAX / active.stride)
        throw std::length_error("too many frames for the speakers' activity");
    active.bits.assign(numFrames * active.stride, 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const DERSpeakerSegment& segment = segments[i];
        if (!(segment.start < segment.end)) continue;
        // ceil(x − 0.5) rounds to the nearest frame with halves going down. With a step of 0.5, a
        // segment from 1.25 to 2.0 gives first ceil(2.0) = 2 and last ceil(3.5) = 4, so frames 2
        // and 3 are marked.
        const double first = std::max(0.0, std::ceil(segment.start / frameStep - 0.5));
        const double last = std::min(static_cast<double>(numFrames), std::ceil(segment.end / frameStep - 0.5));
        if (!(first < last)) continue;
        const size_t speaker = table.segmentSpeakers[i];
        const uint8_t bit = static_cast<uint8_t>(1u << (speaker % 8));
        // The speaker's byte within the first row. The loop below steps by stride to reach the
        // same byte in later frames; speaker 10 is byte 1, bit value 4.
        uint8_t* byte = active.bits.data() + speaker / 8;
        for (size_t frame = static_cast<size_t>(first); frame < static_cast<size_t>(last); ++frame)
            byte[frame * active.stride] |= bit;
    }
    return active;
}

// Calls `visit(speaker)` for every speaker active in the row.
template <class Visit>
void forEachActive(const uint8_t* row, size_t stride, Visit visit) {
    for (size_t byte = 0; byte < stride; ++byte)
        for (unsigned bits = row[byte]; bits != 0; bits &= bits - 1) visit(byte * 8 + std::countr_zero(bits));
}

size_t activeCount(const uint8_t* row, size_t stride) {
    size_t count = 0;
    for (size_t byte = 0; byte < stride; ++byte) count += static_cast<size_t>(std::popcount(row[byte]));
    return count;
}

bool isActive(const uint8_t* row, size_t speaker) { return (row[speaker / 8] >> (speaker % 8)) & 1; }

// For each hypothesis speaker, the reference speaker of the assignment of
// largest total overlap, or −1 when it has none or does not overlap it.
std::vector<int64_t> mapSpeakers(const std::vector<int64_t>& overlap, size_t hypSpeakers, size_t refSpeakers) {
    const size_t n = std::max(hypSpeakers, refSpeakers);
    int64_t largest = 0;
    for (int64_t value : overlap) largest = std::max(largest, value);
    // Cost is largest − overlap, so the minimum-cost assignment is the one with the most overlap.
    // Padding cells cost `largest`, the same as zero overlap, which makes the matrix square: H = 2
    // and R = 3 give n = 3 with one padding row.
    std::vector<int64_t> cost(n * n, largest);
    for (size_t h = 0; h < hypSpeakers; ++h)
        for (size_t r = 0; r < refSpeakers; ++r) cost[h * n + r] = largest - overlap[h * refSpeakers + r];
    const std::vector<int64_t> assignment = Hungarian::solve(cost, n);
    std::vector<int64_t> mapped(hypSpeakers, -1);
    for (size_t h = 0; h < hypSpeakers; ++h) {
        const int64_t r = assignment[h];
        // A column at or past refSpeakers is padding, and a zero-overlap pair is no real match.
        // Either leaves the hypothesis speaker unmapped at −1.
        if (r >= 0 && static_cast<size_t>(r) < refSpeakers && overlap[h * refSpeakers + static_cast<size_t>(r)] > 0)
            mapped[h] = r;
    }
    return mapped;
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
    const size_t numFrames = checkedFrameCount(ref, hyp, frameStep, collar);
    const SpeakerTable refTable = speakerTable(ref);
    const SpeakerTable hypTable = speakerTable(hyp);
    const size_t R = refTable.labels.size();
    const size_t H = hypTable.labels.size();
    if (numFrames < 1 || (R == 0 && H == 0)) return {};

    const Activity refActive = activity(ref, refTable, numFrames, frameStep);
    const Activity hypActive = activity(hyp, hypTable, numFrames, frameStep);

    // Frames both speakers hold, over every frame (the collar does not apply).
    std::vector<int64_t> overlap(H * R, 0);
    for (size_t frame = 0; frame < numFrames; ++frame) {
        const uint8_t* refRow = refActive.row(frame);
        forEachActive(hypActive.row(frame), hypActive.stride, [&](size_t h) {
            int64_t* row = overlap.data() + h * R;
            forEachActive(refRow, refActive.stride, [&](size_t r) { row[r] += 1; });
        });
    }
    const std::vector<int64_t> mapped = mapSpeakers(overlap, H, R);

    const std::vector<bool> scored = collarMask(ref, numFrames, frameStep, collar);
    int64_t missed = 0, falseAlarms = 0, confused = 0, reference = 0;
    for (size_t frame = 0; frame < numFrames; ++frame) {
        if (!scored[frame]) continue;
        const uint8_t* refRow = refActive.row(frame);
        const uint8_t* hypRow = hypActive.row(frame);
        const auto refCount = static_cast<int64_t>(activeCount(refRow, refActive.stride));
        const auto hypCount = static_cast<int64_t>(activeCount(hypRow, hypActive.stride));
        int64_t correct = 0;
        forEachActive(hypRow, hypActive.stride, [&](size_t h) {
            // The mapping is one to one, so correct never exceeds the smaller of the two counts,
            // and confusion below never goes negative.
            if (mapped[h] >= 0 && isActive(refRow, static_cast<size_t>(mapped[h]))) correct += 1;
        });
        // With reference {A, B} and hypothesis {h1 → A}, this frame adds 1 miss, 0 false alarms
        // and 0 confusion. If h1 mapped to an inactive C instead, it would add 1 confusion.
        missed += std::max<int64_t>(0, refCount - hypCount);
        falseAlarms += std::max<int64_t>(0, hypCount - refCount);
        confused += std::min(refCount, hypCount) - correct;
        reference += refCount;
    }

    DERResult result;
    result.confusion = static_cast<double>(confused) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarms) * frameStep;
    result.miss = static_cast<double>(missed) * frameStep;
    result.totalRefSpeech = static_cast<double>(reference) * frameStep;
    // Without reference speech the rate is 0, even when the hypothesis has false alarms.
    result.der =
        result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech : 0;
    // Only matched hypothesis labels appear in the mapping.
    for (size_t h = 0; h < H; ++h)
        if (mapped[h] >= 0) result.mapping[hypTable.labels[h]] = refTable.labels[static_cast<size_t>(mapped[h])];
    return result;
}

std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, size_t numFrames, double frameStep,
                             double collar) {
    std::vector<bool> scored(numFrames, true);
    // A collar of 0 leaves every frame scored.
    if (!(collar > 0)) return scored;
    const double half = collar / 2;
    for (const DERSpeakerSegment& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (double boundary : {segment.start, segment.end}) {
            // floor and ceil widen the window outward. Boundary 2.0, collar 0.5 and step 0.1 give
            // from 17 and to 23, so frames 17 to 22 are unscored.
            const double from = std::max(0.0, std::floor((boundary - half) / frameStep));
            const double to = std::min(static_cast<double>(numFrames), std::ceil((boundary + half) / frameStep));
            if (!(from < to)) continue;
            for (size_t frame = static_cast<size_t>(from); frame < static_cast<size_t>(to); ++frame)
                scored[frame] = false;
        }
    }
    return scored;
}

}  // namespace vokaline::DiarizationDER

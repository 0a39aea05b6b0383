#!/usr/bin/python3
"""Makes a two-speaker recording, small graphs with the public names, shapes and operator kinds of the exported
speaker segmentation and speaker-embedding models, and the speaker turns a numpy copy of the whole offline diarizer
finds in the recording with them.

usage: make_two_speaker_diarization.py OUTPUT_FOLDER

segmentation/onnx/model.onnx   "input_values" [B, 1, 160000] -> "logits" [B, 589, 7]. It follows the signal's level:
                               four front-end channels (the samples twice, and two constant references, 0.03 and
                               0.3), Abs, then three MaxPool 3 / InstanceNormalization / LeakyRelu blocks, each
                               normalisation running over a pair (level, reference) of a frame, so each pair says
                               whether the level passes its reference. A bidirectional LSTM of 2 carries both answers
                               and the classifier scores class 0 (below 0.03: nobody), 1 (between the references:
                               local speaker 1) and 2 (above 0.3: local speaker 2).
embedding/voxceleb_resnet34_LM.onnx  the speaker-embedding graph of make_exported_diarizer_models.py ("feats"
                               [B, T, 80] -> "embs" [B, 256]), which follows the spectrum, so the pitch, of its frames.
two-speakers.wav               36 s, 16 kHz mono 16-bit: speaker A (voiced syllables over a pitch of 110 to 170 Hz)
                               and speaker B (260 to 360 Hz) in four turns, each speaker once quiet (peaks of 0.15)
                               and once loud (0.8), silence between them:
                               A quiet 1-6 s, B loud 7-12 s, A loud 22.5-27.5 s, B quiet 28.5-34 s. No ten-second
                               window holds two turns at one level or one speaker at both, so the segmentation's local
                               speakers swap between the first and the second half and only the embeddings can join
                               each speaker's turns.
expected-turns-fast.json       {"segments": [{"speaker", "start", "end"}]}: what the numpy copy of the pipeline gives
                               with the fast speaker quality (the defaults) and no PLDA model: windows of 10 s every
                               2 s (the last ones zero-padded), powerset decoding of each frame's best class, one
                               embedding per window and local speaker holding at least 2 s of frames alone (the
                               window's filterbank, the frames whose resampled weight reaches 0.5), agglomerative
                               centroid clustering of the unit embeddings cut at cosine similarity 0.6, centroids and
                               nearest-centroid assignment, and the reconstruction on the frame grid (speaker count
                               per frame, the most active clusters, gaps up to 0.1 s closed, turns under 1 s dropped,
                               overlaps cut). Times are the float32 values the pipeline reports.
expected-turns-accurate.json   the same with the accurate quality: windows every second, no shortest turn.

The maker fails unless the turns found are the recording's, A's as S1 and B's as S2, each edge within 0.05 s, and
when a decision of the numpy pipeline is close enough to its threshold for float32 arithmetic to take the other side:
a frame's best class (margin 0.5), a merge against the clustering's cut, or an embedding's nearest centroid. The
masks' resampling to the filterbank's frames is done in float32 step by step as the pipeline does it, so its values,
and the frames they choose, are the pipeline's own.
"""
import json
import os
import shutil
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "FrontEnds"))

import make_exported_diarizer_models as graphs  # noqa: E402
from front_end_reference import filterbank  # noqa: E402

RATE = 16000
WINDOW = 160000
FRAMES = 589
WINDOW_SECONDS = 10.0
SLOTS = 3
POWERSET = [[], [0], [1], [2], [0, 1], [0, 2], [1, 2]]
REFERENCES = (0.03, 0.3)
QUIET, LOUD = 0.15, 0.8
PITCHES = {"A": (110.0, 170.0), "B": (260.0, 360.0)}  # Hz
TURNS = (("A", QUIET, 1.0, 6.0), ("B", LOUD, 7.0, 12.0), ("A", LOUD, 22.5, 27.5), ("B", QUIET, 28.5, 34.0))
DURATION = 36
# The two speaker qualities: the window step in samples and the shortest turn kept (and embedded alone) in seconds.
SETTINGS = {"fast": (32000, 1.0), "accurate": (16000, 0.0)}
CLUSTER_THRESHOLD = 0.6
MIN_GAP_SECONDS = 0.1
FRAME_WEIGHT_THRESHOLD = 0.5
MINIMUM_FRAME_COUNT = 50
CLASS_MARGIN = 0.5
DISTANCE_MARGIN = 0.05
ASSIGNMENT_MARGIN = 0.05
TURN_TOLERANCE = 0.05


def check(condition, message):
    if not condition:
        sys.exit("make_two_speaker_diarization: " + message)


# The recording.

def syllables(length, pitches, level, rng):
    """A voice-like signal of `length` samples: syllables (0.12 to 0.35 s) of formant-shaped harmonics over a pitch
    drawn from `pitches`, one after the other, each scaled to peak at `level`."""
    out = np.zeros(length)
    position = 0
    while position < length:
        size = int(rng.uniform(0.12, 0.35) * RATE)
        pitch = rng.uniform(*pitches)
        formants = rng.uniform([300, 900, 2000], [900, 2200, 3400])
        period = int(np.ceil(RATE / pitch))
        t = np.arange(size + 2 * period) / RATE
        sound = np.zeros(len(t))
        for harmonic in range(1, 30):
            frequency = pitch * harmonic
            if frequency > 7000:
                break
            gain = sum(np.exp(-((frequency - formant) / 180.0) ** 2) for formant in formants) + 0.02
            sound += gain * np.sin(2 * np.pi * frequency * t + rng.uniform(0, 2 * np.pi))
        # From a peak to a peak, so the level is there from the syllable's first sample to its last.
        first = int(np.argmax(np.abs(sound[:period])))
        last = first + size - period + int(np.argmax(np.abs(sound[first + size - period:first + size]))) + 1
        sound = sound[first:last]
        end = min(position + len(sound), length)
        out[position:end] = (sound * level / np.abs(sound).max())[:end - position]
        position = end
    return out


def two_speakers():
    rng = np.random.default_rng(125)
    samples = np.zeros(DURATION * RATE)
    for speaker, level, start, end in TURNS:
        first, last = int(start * RATE), int(end * RATE)
        samples[first:last] = syllables(last - first, PITCHES[speaker], level, rng)
    return np.round(samples * 32768).astype(np.int16)


def write_wav(path, pcm):
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(pcm.astype("<i2").tobytes())


# The level-following segmentation graph: the structure of the exported-graph maker's, in groups of two channels.

def level_segmentation_weights():
    w = graphs.segmentation_weights(7)
    hidden = graphs.HIDDEN
    sample = np.zeros(graphs.TAPS, np.float32)
    sample[graphs.TAPS // 2] = 1
    none = np.zeros(graphs.TAPS, np.float32)
    w["sinc_W"] = np.stack([sample, none, sample, none])[:, None, :]
    w["sinc_B"] = np.array([0, REFERENCES[0], 0, REFERENCES[1]], np.float32)
    # Between the blocks each channel passes on, the levels doubled: where a frame's pooling reaches across a turn's
    # edge, both channels of a pair carry a normalised maximum, and the level's wins.
    passing = np.zeros((4, 4, 5), np.float32)
    for c in range(4):
        passing[c, c, 2] = 2 if c % 2 == 0 else 1
    for i in (1, 2):
        w[f"conv{i}_W"] = passing
        w[f"conv{i}_B"] = np.zeros(4, np.float32)
    for frames, i in ((5325, 0), (1773, 1), (589, 2)):
        w[f"norm{i}_scale"] = np.ones(2 * frames, np.float32)
        w[f"norm{i}_bias"] = np.zeros(2 * frames, np.float32)
    # The cell of unit 0 reads the first pair's answer (level above 0.05), unit 1 the second's (above 0.45).
    lstm_w = np.zeros((2, 4 * hidden, 4), np.float32)
    for d in range(2):
        lstm_w[d, 3 * hidden + 0, 0:2] = [2, -2]
        lstm_w[d, 3 * hidden + 1, 2:4] = [2, -2]
    w["lstm_W"] = lstm_w
    # Both answers reach the classifier as signs a (speech) and b (loud): nobody scores -a, speaker 1 a - b,
    # speaker 2 a + b; the other classes stay far below.
    w["classifier_W"] = np.array([[-1, 1, 1, 0, 0, 0, 0], [0, -1, 1, 0, 0, 0, 0]], np.float32) * 6
    w["classifier_B"] = np.array([0, 0, 0, -8, -8, -8, -8], np.float32)
    return w


# The numpy copy of the offline diarizer.

def segment(weights, samples, step):
    """Per window: its start in seconds and [FRAMES, SLOTS] weights of 0 or 1."""
    starts = list(range(0, len(samples), step))
    windows = np.zeros((len(starts), 1, WINDOW))
    for i, start in enumerate(starts):
        part = samples[start:start + WINDOW]
        windows[i, 0, :len(part)] = part
    logits = graphs.np_segmentation(weights, windows, group=2)
    ordered = np.sort(logits, axis=2)
    check((ordered[:, :, -1] - ordered[:, :, -2]).min() >= CLASS_MARGIN, "a frame's class is too close to call")
    best = logits.argmax(axis=2)
    masks = np.zeros((len(starts), FRAMES, SLOTS), np.float32)
    for slot in range(SLOTS):
        masks[:, :, slot] = np.isin(best, [c for c, slots in enumerate(POWERSET) if slot in slots])
    return [start / RATE for start in starts], masks


def interpolate(values, length):
    """Linear resampling of a mask in float32, position by position as the extractor does."""
    n = np.float32(len(values))
    scale = np.float32(length) / n
    position = (np.arange(length, dtype=np.float32) + np.float32(0.5)) / scale - np.float32(0.5)
    position = np.clip(position, np.float32(0), n - np.float32(1)).astype(np.float32)
    lower = np.floor(position).astype(np.int64)
    upper = np.minimum(lower + 1, len(values) - 1)
    upper_weight = (position - lower.astype(np.float32)).astype(np.float32)
    lower_weight = (np.float32(1) - upper_weight).astype(np.float32)
    return (values[lower] * lower_weight + values[upper] * upper_weight).astype(np.float32)


def selected_frames(mask, frame_count):
    weights = interpolate(mask, frame_count)
    chosen = np.nonzero(weights >= FRAME_WEIGHT_THRESHOLD)[0]
    if len(chosen) >= MINIMUM_FRAME_COUNT:
        return chosen
    return np.sort(np.argsort(-weights, kind="stable")[:MINIMUM_FRAME_COUNT])


def embed(embedding_weights, samples, starts, masks, min_segment):
    """(window, slot, embedding) for each local speaker with at least 2 s of frames alone, in window then slot order."""
    frame_seconds = WINDOW_SECONDS / FRAMES
    minimum_active = max(1, int(np.ceil(min_segment / frame_seconds)))
    found = []
    for window, (start, mask) in enumerate(zip(starts, masks)):
        first = int(round(start * RATE))
        audio = np.zeros(WINDOW)
        part = samples[first:first + WINDOW]
        audio[:len(part)] = part
        features = filterbank(audio)
        overlap = (mask > 0.001).sum(axis=1) >= 2
        for slot in range(SLOTS):
            if not mask[:, slot].sum() > 0:
                continue
            exclusive = np.where(overlap, 0, mask[:, slot]).astype(np.float32)
            if exclusive.sum() < 0.2 * FRAMES:
                continue
            chosen = exclusive if exclusive.sum() >= minimum_active else mask[:, slot]
            frames = selected_frames(chosen, len(features))
            embedding = graphs.np_embedding(embedding_weights, features[frames][None].astype(np.float32))[0]
            found.append((window, slot, embedding))
    return found


def centroid_linkage(points):
    """Merges of the closest cluster centroids: (first id, second id, distance), ids as the dendrogram numbers them."""
    clusters = {i: [i] for i in range(len(points))}
    merges = []
    next_id = len(points)
    while len(clusters) > 1:
        ids = sorted(clusters)
        centroids = {i: points[clusters[i]].mean(axis=0) for i in ids}
        pairs = [(np.linalg.norm(centroids[a] - centroids[b]), a, b) for k, a in enumerate(ids) for b in ids[k + 1:]]
        distance, a, b = min(pairs)
        merges.append((a, b, distance))
        clusters[next_id] = clusters.pop(a) + clusters.pop(b)
        next_id += 1
    return merges


def agglomerative_clusters(embeddings):
    """Labels, numbered by first appearance, of the subtrees whose merge lies within the cut, found from the top."""
    units = np.array([e / np.linalg.norm(e) for e in embeddings])
    merges = centroid_linkage(units)
    cut = np.sqrt(2 - 2 * CLUSTER_THRESHOLD)
    check(all(abs(distance - cut) >= DISTANCE_MARGIN for _, _, distance in merges), "a merge lies at the cut")
    n = len(units)
    labels = [-1] * n

    def leaves(node):
        return [node] if node < n else leaves(merges[node - n][0]) + leaves(merges[node - n][1])

    pending = [2 * n - 2] if n > 1 else [0]
    group = 0
    while pending:
        node = pending.pop()
        if node < n or merges[node - n][2] <= cut:
            for leaf in leaves(node):
                labels[leaf] = group
            group += 1
        else:
            pending += sorted(merges[node - n][:2])
    numbers = {}
    return [numbers.setdefault(label, len(numbers)) for label in labels]


def assign(embeddings, labels):
    centroids = [np.mean([e for e, l in zip(embeddings, labels) if l == k], axis=0) for k in range(max(labels) + 1)]
    units = np.array([c / np.linalg.norm(c) for c in centroids])
    assignments = []
    for embedding in embeddings:
        scores = units @ (embedding / np.linalg.norm(embedding))
        if len(scores) > 1:
            ordered = np.sort(scores)
            check(ordered[-1] - ordered[-2] >= ASSIGNMENT_MARGIN, "an embedding lies between two centroids")
        assignments.append(int(np.argmax(scores)))
    return assignments, len(centroids)


def reconstruct(starts, masks, slot_clusters, clusters, min_segment):
    """The turns on the frame grid, as (speaker, start, end) with float32 times."""
    d = WINDOW_SECONDS / FRAMES
    recording_end = max(start + d * FRAMES for start in starts)
    grid = int(max(1.0, np.ceil(recording_end / d)))
    activation_sum = np.zeros((grid, clusters))
    activation_count = np.zeros((grid, clusters))
    speaker_sum = np.zeros(grid)
    coverage = np.zeros(grid)
    for start, mask, assigned in zip(starts, masks, slot_clusters):
        for f in range(FRAMES):
            g = int(np.clip(np.floor((start + f * d) / d + 0.5), 0, grid - 1))
            activation = {}
            for slot in range(SLOTS):
                c = assigned[slot]
                if c >= 0:
                    activation[c] = max(activation.get(c, mask[f, slot]), mask[f, slot])
            speaker_sum[g] += mask[f].sum()
            coverage[g] += 1
            for c, value in activation.items():
                if value > 0:
                    activation_sum[g, c] += value
                    activation_count[g, c] += 1
    most = min(SLOTS, clusters)
    counts = np.zeros(grid, np.int64)
    covered = coverage > 0
    counts[covered] = np.clip(np.rint(speaker_sum[covered] / coverage[covered]), 0, most)

    produced = []
    open_turns = [None] * clusters
    for g in range(grid):
        t = g * d
        active = set(np.argsort(-activation_sum[g], kind="stable")[:counts[g]]) if counts[g] > 0 else set()
        for c in range(clusters):
            if c not in active and open_turns[c] is not None:
                if open_turns[c][0] < t:
                    produced.append((c, open_turns[c][0], t))
                open_turns[c] = None
        for c in active:
            open_turns[c] = (open_turns[c][0] if open_turns[c] else t, t + d)
    for c in range(clusters):
        if open_turns[c] is not None and open_turns[c][0] < open_turns[c][1]:
            produced.append((c, *open_turns[c]))
    turns = sorted(((f"S{c + 1}", np.float32(start), np.float32(end)) for c, start, end in produced),
                   key=lambda turn: (turn[1], int(turn[0][1:])))
    return exclusive(sanitized(merged(turns), min_segment), min_segment)


def merged(turns):
    result = [turns[0]]
    for speaker, start, end in turns[1:]:
        last = result[-1]
        if speaker == last[0] and float(start) - float(last[2]) <= MIN_GAP_SECONDS:
            result[-1] = (speaker, last[1], max(last[2], end))
        else:
            result.append((speaker, start, end))
    return result


def sanitized(turns, min_segment):
    return [turn for turn in sorted(turns, key=lambda turn: turn[1])
            if turn[2] - turn[1] >= np.float32(min_segment)]


def exclusive(turns, min_segment):
    kept = []
    for speaker, start, end in turns:
        t = start if not kept else max(start, kept[-1][2])
        if end <= t or end - t < np.float32(min_segment):
            continue
        kept.append((speaker, t, end))
    return kept


def diarize(segmentation_weights, embedding_weights, samples, step, min_segment):
    starts, masks = segment(segmentation_weights, samples, step)
    found = embed(embedding_weights, samples, starts, masks, min_segment)
    embeddings = [embedding for _, _, embedding in found]
    labels = agglomerative_clusters(embeddings)
    assignments, clusters = assign(embeddings, labels)
    slot_clusters = np.full((len(starts), SLOTS), -2)
    for (window, slot, _), cluster in zip(found, assignments):
        slot_clusters[window, slot] = cluster
    return reconstruct(starts, masks, slot_clusters, clusters, min_segment)


def save(model, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    graphs.save(model, path)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    segmentation = level_segmentation_weights()
    save(graphs.segmentation_graph(segmentation, 7, group=2), os.path.join(out, "segmentation", "onnx", "model.onnx"))
    embedding = graphs.embedding_weights(256)
    save(graphs.embedding_graph(embedding, 256), os.path.join(out, "embedding", "voxceleb_resnet34_LM.onnx"))

    pcm = two_speakers()
    write_wav(os.path.join(out, "two-speakers.wav"), pcm)
    for quality, (step, min_segment) in SETTINGS.items():
        turns = diarize(segmentation, embedding, pcm.astype(np.float64) / 32768, step, min_segment)
        check([speaker for speaker, _, _ in turns] == ["S1", "S2", "S1", "S2"] and
              all(abs(start - truth[2]) < TURN_TOLERANCE and abs(end - truth[3]) < TURN_TOLERANCE
                  for (_, start, end), truth in zip(turns, TURNS)), "the turns found are not the recording's")
        with open(os.path.join(out, f"expected-turns-{quality}.json"), "w", encoding="utf-8") as file:
            json.dump({"segments": [{"speaker": speaker, "start": float(start), "end": float(end)}
                                    for speaker, start, end in turns]}, file, indent=1)
            file.write("\n")


if __name__ == "__main__":
    main()

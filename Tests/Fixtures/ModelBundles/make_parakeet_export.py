#!/usr/bin/python3
"""Makes a small copy of the recognizer's public ONNX export, recordings to
transcribe with it, and the transcripts a numpy copy of the whole road gives.

usage: make_parakeet_export.py OUTPUT_FOLDER

export/                  the export's files under their public names:
  encoder-model.int8.onnx    audio_signal float [B, 128, T], length int64 [B] ->
                             outputs float [B, D, T'], encoded_lengths int64 [B];
                             three stride-2, kernel-3, pad-1 convolutions (the
                             first in QDQ form, its int8 weights through
                             DequantizeLinear, the second as
                             DynamicQuantizeLinear + ConvInteger, the third in
                             float), then a DynamicQuantizeLinear +
                             MatMulInteger projection
  encoder-model.onnx         the same network in float32, its weights in
  encoder-model.onnx.data    external data
  decoder_joint-model.onnx   encoder_outputs float [1, D, 1], targets int32 [1, 1],
                             target_length int32 [1], input_states_1/_2 float
                             [2, 1, H] -> outputs float [1, 1, 1, V + 1 + 5]
                             (token logits, blank, five duration logits),
                             prednet_lengths, output_states_1/_2: an embedding,
                             two LSTM layers and a joint over frame and prediction
  vocab.txt                  "piece id" lines, the blank last
  config.json                the four keys of the public file
variants/<name>/         the export with one file changed (the others linked):
  joint-width              decoder_joint reads frames of D + 8 values
  no-blank                 vocab.txt without "<blk>"
  blank-not-last           "<blk>" on the first line
  vocab-count              one piece fewer than the joint names
  joint-gives-fewer        decoder_joint declares its logits but gives the last one less
  joint-without-blank-row  decoder_joint's embedding lacks the blank's row: it loads, and its Gather fails on the
                           first prediction, which reads the blank
  config-malformed         config.json cut short
  config-types             features_size as a string
audio/short.wav          6.4 s of a synthetic voice (16 kHz mono, 16-bit)
audio/long.wav           about 36 s: three chunks whose overlaps are silent
expected/<name>.json     what the numpy copy transcribes (front end, encoder,
                         fused greedy decoding, timings, words): "text",
                         "words" [{word, startTime, endTime}] and "tokens"
                         [{id, frame, duration, confidence}]; short.json and
                         long.json with the int8 encoder, short.float32.json
                         with the float one

Sizes: D = 32, H = 16, V = 40. The joint is built so that the transcript is
robust: every decision of the reference decoding wins by a margin of at least
0.02, and decoding features disturbed by up to 1e-5 gives the same tokens and
durations (the maker fails otherwise; the weights' seed was picked so).
"""
import json
import math
import os
import shutil
import struct
import sys
import wave

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper
from onnx.external_data_helper import convert_model_to_external_data

OPSET = [helper.make_opsetid("", 17)]
SAMPLE_RATE = 16000
MELS = 128
D = 32
H = 16
EMBED = 16
JOINT = 32
C = 32  # channels of the convolution stages
DURATIONS = 5
WINDOW = 240000
FRAME = 1280
MAX_SYMBOLS = 10
MAX_TOKENS = 150
BLANK_LIMIT = 5

PIECES = (["\u2581ka", "\u2581lo", "\u2581mi", "\u2581ne", "\u2581ru", "\u2581sa", "\u2581to", "\u2581vi",
           "\u2581de", "\u2581ba", "\u2581po", "\u2581ze", "\u2581fa", "\u2581gu", "\u2581ho", "\u2581je",
           "\u2581wa", "\u2581yo", "\u2581ci", "\u2581el"] +
          ["n", "ra", "te", "li", "s", "mo", "ka", "ne", "ro", "ti", "ma", "lu", "da", "ve", "k", "r",
           "se", "no", "ta", "l"])
V = len(PIECES)
BLANK = V


# ---------------------------------------------------------------- front end

def mel_filters():
    """128 Slaney-scale triangles over 0-8000 Hz for a 512-point FFT, area-normalised."""
    def hz_to_mel(f):
        f = np.asarray(f, np.float64)
        mels = f / (200.0 / 3)
        log_region = f >= 1000.0
        return np.where(log_region, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mels)

    def mel_to_hz(m):
        m = np.asarray(m, np.float64)
        freqs = m * (200.0 / 3)
        log_region = m >= 15.0
        return np.where(log_region, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), freqs)

    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, 257)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), MELS + 2))
    spacing = np.diff(points)
    ramps = points[:, None] - fft_freqs[None, :]
    weights = np.zeros((MELS, 257))
    for i in range(MELS):
        lower = -ramps[i] / spacing[i]
        upper = ramps[i + 2] / spacing[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (points[2:MELS + 2] - points[:MELS]))[:, None]
    return weights


MEL = mel_filters()


def features(samples, valid):
    """[128, T] normalised log-mel features and the valid frame count."""
    x = np.asarray(samples, np.float64)
    y = np.concatenate([x[:1], x[1:] - 0.97 * x[:-1]])
    y[valid:] = 0.0
    padded = np.pad(y, (256, 256))
    frames = 1 + len(y) // 160
    window = np.zeros(512)
    window[56:456] = np.hanning(400)
    index = np.arange(512)[None, :] + 160 * np.arange(frames)[:, None]
    spectrum = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    logmel = np.log(spectrum @ MEL.T + 2.0 ** -24).T
    count = valid // 160
    out = np.zeros_like(logmel)
    part = logmel[:, :count]
    mean = part.mean(axis=1, keepdims=True)
    std = np.sqrt(((part - mean) ** 2).sum(axis=1, keepdims=True) / (count - 1))
    out[:, :count] = (part - mean) / (std + 1e-5)
    return out.astype(np.float32), count


# ---------------------------------------------------------------- weights

RNG = np.random.default_rng(int(os.environ.get("FIXTURE_SEED", "20261227")))


def normal(*shape, scale=1.0):
    return (RNG.standard_normal(shape) * scale).astype(np.float32)


def int8_weights(shape, fan_in):
    codes = RNG.integers(-127, 128, size=shape).astype(np.int8)
    return codes, np.float32(1.0 / (127.0 * math.sqrt(fan_in)) * 1.7)


W1Q, W1S = int8_weights((C, MELS, 3), MELS * 3)
B1 = normal(C, scale=0.1)
W2Q, W2S = int8_weights((C, C, 3), C * 3)
B2 = normal(C, scale=0.1)
W3 = normal(C, C, 3, scale=1.0 / math.sqrt(C * 3))
B3 = normal(C, scale=0.1)
W4Q, W4S = int8_weights((C, D), C)
B4 = normal(D, scale=0.1)

EMB = normal(V + 1, EMBED, scale=1.0)
EMB[BLANK] = 0
LSTM = [(normal(1, 4 * H, EMBED, scale=0.5), normal(1, 4 * H, H, scale=0.5), normal(1, 8 * H, scale=0.1)),
        (normal(1, 4 * H, H, scale=0.5), normal(1, 4 * H, H, scale=0.5), normal(1, 8 * H, scale=0.1))]
WE = normal(D, JOINT, scale=1.0 / math.sqrt(D))
WP = normal(H, JOINT, scale=0.6)
BJ = normal(JOINT, scale=0.1)
# Tokens and blank follow the frame directly and through the joint's hidden
# layer; durations follow the frame, and the prediction network moves both.
# The frame enters whitened (see calibrate()).
WO = normal(JOINT, V + 1 + DURATIONS, scale=1.0)
WD = normal(D, V + 1 + DURATIONS, scale=2.0)
BO = np.zeros(V + 1 + DURATIONS, np.float32)
BO[V + 1] = -4.0  # duration 0 is rare


# ---------------------------------------------------------------- numpy copy of the graphs

def dynamic_quantize(x):
    x = x.astype(np.float32)
    low = np.float32(min(0.0, float(x.min())))
    high = np.float32(max(0.0, float(x.max())))
    scale = np.float32((high - low) / np.float32(255))
    if scale == 0:
        scale = np.float32(1)
    zero = np.float32(np.clip(np.rint(-low / scale), 0, 255))
    codes = np.clip(np.rint(x / scale) + zero, 0, 255)
    return codes.astype(np.int64), scale, int(zero)


def conv1d(x, w, b=None):
    """x [Cin, T], w [Cout, Cin, 3], stride 2, pad 1 -> [Cout, ceil(T/2)]."""
    steps = (x.shape[1] + 1) // 2
    padded = np.pad(x, ((0, 0), (1, 1)))
    taps = np.stack([padded[:, 2 * np.arange(steps) + k] for k in range(3)], axis=-1)  # [Cin, T', 3]
    y = np.einsum("oik,itk->ot", w.astype(np.float64), taps.astype(np.float64))
    if b is not None:
        y = y + b[:, None]
    return y


def encoder(feats, int8=True):
    """[128, T] -> [D, T']; the float encoder uses the dequantized weights."""
    w1 = W1Q.astype(np.float32) * W1S
    w2 = W2Q.astype(np.float32) * W2S
    w4 = W4Q.astype(np.float32) * W4S
    h1 = np.maximum(conv1d(feats, w1, B1), 0).astype(np.float32)
    if int8:
        codes, scale, zero = dynamic_quantize(h1)
        acc = conv1d((codes - zero).astype(np.float64), W2Q.astype(np.float64)).astype(np.int32)
        h2 = np.maximum(acc.astype(np.float32) * np.float32(scale * W2S) + B2[:, None], 0).astype(np.float32)
    else:
        h2 = np.maximum(conv1d(h1, w2, B2), 0).astype(np.float32)
    h3 = np.maximum(conv1d(h2, W3, B3), 0).astype(np.float32)
    rows = h3.T
    if int8:
        codes, scale, zero = dynamic_quantize(rows)
        acc = ((codes - zero) @ W4Q.astype(np.int64)).astype(np.int32)
        out = acc.astype(np.float32) * np.float32(scale * W4S) + B4
    else:
        out = rows.astype(np.float64) @ w4.astype(np.float64) + B4
    return out.astype(np.float32).T


def calibrate(frames):
    """Folds the whitening of the frames [D, T'] of a calibration recording
    into the joint's frame weights, and sets the blank's bias so that about
    half the frames are blank."""
    global WE, WD, BJ, BO
    mean = frames.mean(axis=1)
    std = frames.std(axis=1) + 1e-3
    WE, WD = (WE / std[:, None]).astype(np.float32), (WD / std[:, None]).astype(np.float32)
    BJ = (BJ - mean / std @ (WE * std[:, None])).astype(np.float32)
    BO = (BO - mean / std @ (WD * std[:, None])).astype(np.float32)
    zeros = np.zeros((2, H), np.float32)
    gaps = [np.max(decoder_joint(frames[:, t], BLANK, (zeros, zeros))[0][:V]) -
            decoder_joint(frames[:, t], BLANK, (zeros, zeros))[0][BLANK] for t in range(frames.shape[1])]
    BO[BLANK] += np.float32(np.median(gaps))


def encoded_length(frames):
    for _ in range(3):
        frames = (frames + 1) // 2
    return frames


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def lstm_cell(x, h, c, weights):
    w, r, b = weights
    gates = w[0].astype(np.float64) @ x + r[0].astype(np.float64) @ h + b[0, :4 * H] + b[0, 4 * H:]
    i, o, f, g = (gates[k * H:(k + 1) * H] for k in range(4))
    c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
    h = sigmoid(o) * np.tanh(c)
    return h.astype(np.float32), c.astype(np.float32)


def decoder_joint(frame, target, state):
    """One fused call: the V + 1 + 5 outputs and the new (h, c), each [2, H]."""
    h, c = state
    x = EMB[target].astype(np.float64)
    h0, c0 = lstm_cell(x, h[0].astype(np.float64), c[0].astype(np.float64), LSTM[0])
    h1, c1 = lstm_cell(h0.astype(np.float64), h[1].astype(np.float64), c[1].astype(np.float64), LSTM[1])
    frame = frame.astype(np.float64)
    z = np.maximum(frame @ WE + h1.astype(np.float64) @ WP + BJ, 0)
    out = z @ WO + frame @ WD + BO
    return out.astype(np.float32), (np.stack([h0, h1]), np.stack([c0, c1]))


# ---------------------------------------------------------------- numpy copy of the decoding

class Decision:
    def __init__(self, out):
        tokens = out[:V + 1].astype(np.float64)
        order = np.argsort(-tokens, kind="stable")
        self.label = int(order[0])
        self.margin = float(tokens[order[0]] - tokens[order[1]])
        shifted = np.exp(tokens - tokens.max())
        self.score = float(np.float32(shifted[self.label] / shifted.sum()))
        durations = out[V + 1:].astype(np.float64)
        order = np.argsort(-durations, kind="stable")
        self.duration = int(order[0])
        self.margin = min(self.margin, float(durations[order[0]] - durations[order[1]]))


def decode_window(frames, encoded, actual, context_frames, offset, last, margins):
    """The greedy loop over one window of encoder frames [D, T'] with a fresh state."""
    count = min(frames.shape[1], encoded)
    length = min(actual, encoded)
    tokens = []
    if encoded < 2 or context_frames >= length:
        return tokens
    zeros = np.zeros((2, H), np.float32)
    state = (zeros, zeros)
    last_token = None
    t = context_frames
    safe = min(t, length - 1)

    def call(frame_index, token):
        out, new_state = decoder_joint(frames[:, frame_index], BLANK if token is None else token, state)
        decision = Decision(out)
        margins.append(decision.margin)
        return decision, new_state

    emitted = 0
    last_emission_frame, emissions = -1, 0
    while t < length:
        decision, new_state = call(safe, last_token)
        label, duration = decision.label, decision.duration
        if label == BLANK and duration <= 1:
            duration = 1
        elif label != BLANK and duration == 0:
            duration = 1 if t == last_emission_frame and emissions > 0 else 0
        label_frame = t
        t += duration
        safe = min(t, length - 1)
        while label == BLANK and t < length:
            label_frame = t
            decision, new_state = call(safe, last_token)
            label, duration = decision.label, decision.duration
            if label == BLANK and duration <= 1:
                duration = 1
            t += duration
            safe = min(t, length - 1)
        if t >= length or label == BLANK:
            continue
        emitted += 1
        if emitted > MAX_TOKENS:
            break
        tokens.append((label, label_frame + offset, decision.score, duration))
        last_token, state = label, new_state
        if label_frame == last_emission_frame:
            emissions += 1
            force = emissions >= MAX_SYMBOLS
        else:
            force, emissions, last_emission_frame = False, 1, label_frame
        if force:
            t = min(t + 1, length - 1)
            safe, emissions, last_emission_frame = t, 0, -1
    if last:
        tail_frame, blanks = t, 0
        for step in range(MAX_SYMBOLS):
            if blanks >= BLANK_LIMIT:
                break
            candidates = [min(count - 1, tail_frame), min(count - 1, length - 1), min(count - 1, max(length - 2, 0))]
            decision, new_state = call(candidates[step % 3], last_token)
            duration = decision.duration
            if decision.label == BLANK:
                blanks += 1
            else:
                tokens.append((decision.label, min(tail_frame, length - 1) + offset, decision.score, duration))
                last_token, state = decision.label, new_state
                blanks = 0
            duration = max(duration, 1)
            tail_frame = min(tail_frame + duration, length)
    return tokens


def transcribe_window(samples, valid, context_samples, start, last, int8, margins, noise=None):
    feats, valid_frames_mel = features(samples, valid)
    if noise is not None:
        feats = feats + noise.uniform(-1e-5, 1e-5, feats.shape).astype(np.float32)
    frames = encoder(feats, int8)
    encoded = encoded_length(valid_frames_mel)
    actual = math.ceil((valid - context_samples) / FRAME)
    return decode_window(frames, encoded, actual, context_samples // FRAME, start // FRAME, last, margins)


def transcribe(samples, int8=True, noise=None):
    """The recognizer's road for 16 kHz samples: one window, or chunks of 186
    frames every 161 frames, each after one frame of context. The recordings
    are silent where chunks overlap, so joining chunks is appending them."""
    margins = []
    total = len(samples)
    if total <= WINDOW:
        frame_aligned = -(-total // FRAME) * FRAME
        valid = frame_aligned if frame_aligned <= WINDOW else total
        window = np.zeros(WINDOW, np.float32)
        window[:total] = samples
        return transcribe_window(window, valid, 0, 0, True, int8, margins, noise), margins
    chunk, stride, context = 238080, 206080, 1280
    tokens = []
    start = 0
    while start < total:
        end = min(start + chunk, total)
        last = start + chunk >= total
        begin = start - context if start > 0 else 0
        window = np.zeros(WINDOW, np.float32)
        window[:end - begin] = samples[begin:end]
        chunk_tokens = transcribe_window(window, end - begin, start - begin, start, last, int8, margins, noise)
        if tokens and chunk_tokens and chunk_tokens[0][1] <= tokens[-1][1]:
            sys.exit("make_parakeet_export.py: chunks read the same words: the seam merger would join them")
        tokens += chunk_tokens
        if last:
            break
        start += stride
    return tokens, margins


def timings(tokens):
    """Token times (emission delay 1 frame) and words, as the recognizer reports them."""
    tokens = sorted(tokens, key=lambda token: token[1])
    words = []
    for index, (token, frame, score, duration) in enumerate(tokens):
        start = max(frame - 1, 0) * 0.08
        if duration > 0:
            end = start + max(duration * 0.08, 0.08)
        elif index + 1 < len(tokens):
            end = max(max(tokens[index + 1][1] - 1, 0) * 0.08, start + 0.08)
        else:
            end = start + 0.08
        end = max(end, start + 0.001)
        piece = PIECES[token]
        if piece.startswith("\u2581") or not words:
            words.append({"word": piece.lstrip("\u2581"), "startTime": start, "endTime": end})
        else:
            words[-1]["word"] += piece
            words[-1]["endTime"] = end
    text = "".join(PIECES[token[0]] for token in tokens).replace("\u2581", " ").strip(" \t")
    return text, words


def reference(samples, name, int8=True):
    tokens, margins = transcribe(samples, int8)
    if min(margins) < 0.02:
        sys.exit(f"make_parakeet_export.py: {name}: a decision wins by only {min(margins):.4f}")
    noise = np.random.default_rng(7)
    for _ in range(3):
        disturbed, _ = transcribe(samples, int8, noise)
        if [(t[0], t[1], t[3]) for t in disturbed] != [(t[0], t[1], t[3]) for t in tokens]:
            sys.exit(f"make_parakeet_export.py: {name}: slightly disturbed features decode otherwise")
    text, words = timings(tokens)
    if len(words) < 4 or not any(token[3] > 1 for token in tokens):
        sys.exit(f"make_parakeet_export.py: {name}: the transcript is too plain: {text!r}")
    return {"text": text, "words": words,
            "tokens": [{"id": t[0], "frame": t[1], "duration": t[3], "confidence": t[2]} for t in tokens]}


# ---------------------------------------------------------------- audio

def voice(seconds, silent_spans, seed):
    """A voice-like signal: syllables of three formant-shaped harmonics over a
    wandering pitch, with pauses, silent over the given spans (seconds)."""
    rng = np.random.default_rng(seed)
    total = int(seconds * SAMPLE_RATE)
    out = np.zeros(total)
    position = int(0.3 * SAMPLE_RATE)
    while position < total:
        length = int(rng.uniform(0.12, 0.35) * SAMPLE_RATE)
        pitch = rng.uniform(90, 220)
        formants = rng.uniform([300, 900, 2000], [900, 2200, 3400])
        t = np.arange(length) / SAMPLE_RATE
        sound = np.zeros(length)
        for harmonic in range(1, 30):
            f = pitch * harmonic
            if f > 7000:
                break
            gain = sum(math.exp(-((f - formant) / 180.0) ** 2) for formant in formants) + 0.02
            sound += gain * np.sin(2 * math.pi * f * t + rng.uniform(0, 2 * math.pi))
        envelope = np.sin(np.pi * np.arange(length) / length) ** 2
        end = min(position + length, total)
        out[position:end] += 0.3 * (sound * envelope)[:end - position]
        position = end + int(rng.choice([0.03, 0.06, 0.25, 0.5], p=[0.4, 0.3, 0.2, 0.1]) * SAMPLE_RATE)
    for first, last in silent_spans:
        out[int(first * SAMPLE_RATE):int(last * SAMPLE_RATE)] = 0
    return np.clip(np.round(out / max(1e-9, np.abs(out).max()) * 0.7 * 32767), -32768, 32767).astype(np.int16)


def write_wav(path, pcm):
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(SAMPLE_RATE)
        file.writeframes(pcm.tobytes())


# ---------------------------------------------------------------- graphs

def make_model(nodes, inputs, outputs, initializers, name):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder_graph(int8):
    init = [tensor("b1", B1), tensor("b2", B2.reshape(1, C, 1)), tensor("w3", W3), tensor("b3", B3),
            tensor("b4", B4), tensor("two", np.array(2, np.int64)), tensor("one", np.array(1, np.int64))]
    if int8:
        init += [tensor("w1q", W1Q), tensor("w1s", W1S), tensor("w2q", W2Q), tensor("w2s", W2S),
                 tensor("w2z", np.array(0, np.int8)), tensor("w4q", W4Q), tensor("w4s", W4S),
                 tensor("w4z", np.array(0, np.int8))]
        nodes = [
            helper.make_node("DequantizeLinear", ["w1q", "w1s"], ["w1"]),
            helper.make_node("Conv", ["audio_signal", "w1", "b1"], ["c1"], kernel_shape=[3], strides=[2],
                             pads=[1, 1]),
            helper.make_node("Relu", ["c1"], ["h1"]),
            helper.make_node("DynamicQuantizeLinear", ["h1"], ["hq", "hs", "hz"]),
            helper.make_node("ConvInteger", ["hq", "w2q", "hz", "w2z"], ["c2i"], kernel_shape=[3], strides=[2],
                             pads=[1, 1]),
            helper.make_node("Cast", ["c2i"], ["c2f"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["hs", "w2s"], ["s2"]),
            helper.make_node("Mul", ["c2f", "s2"], ["c2s"]),
            helper.make_node("Add", ["c2s", "b2"], ["c2"]),
        ]
    else:
        init += [tensor("w1", W1Q.astype(np.float32) * W1S), tensor("w2", W2Q.astype(np.float32) * W2S),
                 tensor("w4", W4Q.astype(np.float32) * W4S), tensor("b2v", B2)]
        nodes = [
            helper.make_node("Conv", ["audio_signal", "w1", "b1"], ["c1"], kernel_shape=[3], strides=[2],
                             pads=[1, 1]),
            helper.make_node("Relu", ["c1"], ["h1"]),
            helper.make_node("Conv", ["h1", "w2", "b2v"], ["c2"], kernel_shape=[3], strides=[2], pads=[1, 1]),
        ]
    nodes += [
        helper.make_node("Relu", ["c2"], ["h2"]),
        helper.make_node("Conv", ["h2", "w3", "b3"], ["c3"], kernel_shape=[3], strides=[2], pads=[1, 1]),
        helper.make_node("Relu", ["c3"], ["h3"]),
        helper.make_node("Transpose", ["h3"], ["rows"], perm=[0, 2, 1]),
    ]
    if int8:
        nodes += [
            helper.make_node("DynamicQuantizeLinear", ["rows"], ["rq", "rs", "rz"]),
            helper.make_node("MatMulInteger", ["rq", "w4q", "rz", "w4z"], ["p"]),
            helper.make_node("Cast", ["p"], ["pf"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["rs", "w4s"], ["s4"]),
            helper.make_node("Mul", ["pf", "s4"], ["ps"]),
        ]
    else:
        nodes.append(helper.make_node("MatMul", ["rows", "w4"], ["ps"]))
    nodes += [helper.make_node("Add", ["ps", "b4"], ["pb"]),
              helper.make_node("Transpose", ["pb"], ["outputs"], perm=[0, 2, 1])]
    for stage in range(3):
        source = "length" if stage == 0 else f"len{stage}"
        nodes += [helper.make_node("Add", [source, "one"], [f"len{stage}p"]),
                  helper.make_node("Div", [f"len{stage}p", "two"],
                                   ["encoded_lengths" if stage == 2 else f"len{stage + 1}"])]
    inputs = [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["batch", MELS, "frames"]),
              helper.make_tensor_value_info("length", TensorProto.INT64, ["batch"])]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", D, "encoded"]),
               helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["batch"])]
    return make_model(nodes, inputs, outputs, init, "encoder")


def decoder_joint_graph(frame_width=D, given_logits=V + 1 + DURATIONS, embedding_rows=V + 1):
    """`given_logits`: how many of the logits the graph gives; it always declares all of them. `embedding_rows`: the
    rows of the prediction network's embedding it keeps."""
    init = [tensor("embedding", EMB[:embedding_rows]), tensor("first", np.array([0], np.int64)),
            tensor("second", np.array([1], np.int64)), tensor("end", np.array([2], np.int64)),
            tensor("axis0", np.array([0], np.int64)), tensor("axis1", np.array([1], np.int64)),
            tensor("frame_shape", np.array([1, frame_width], np.int64)),
            tensor("pred_shape", np.array([1, H], np.int64)),
            tensor("out_shape", np.array([1, 1, 1, given_logits], np.int64)),
            tensor("we", np.pad(WE, ((0, frame_width - D), (0, 0)))), tensor("wp", WP), tensor("bj", BJ),
            tensor("wo", WO), tensor("wd", np.pad(WD, ((0, frame_width - D), (0, 0)))), tensor("bo", BO)]
    for layer, (w, r, b) in enumerate(LSTM):
        init += [tensor(f"w{layer}", w), tensor(f"r{layer}", r), tensor(f"b{layer}", b)]
    nodes = [helper.make_node("Gather", ["embedding", "targets"], ["embedded"], axis=0)]
    source = "embedded"
    for layer in range(2):
        low, high = ("first", "second") if layer == 0 else ("second", "end")
        nodes += [helper.make_node("Slice", ["input_states_1", low, high, "axis0"], [f"h_in{layer}"]),
                  helper.make_node("Slice", ["input_states_2", low, high, "axis0"], [f"c_in{layer}"]),
                  helper.make_node("LSTM", [source, f"w{layer}", f"r{layer}", f"b{layer}", "", f"h_in{layer}",
                                            f"c_in{layer}"], [f"y{layer}", f"h_out{layer}", f"c_out{layer}"],
                                   hidden_size=H),
                  helper.make_node("Squeeze", [f"y{layer}", "axis1"], [f"seq{layer}"])]
        source = f"seq{layer}"
    nodes += [
        helper.make_node("Concat", ["h_out0", "h_out1"], ["output_states_1"], axis=0),
        helper.make_node("Concat", ["c_out0", "c_out1"], ["output_states_2"], axis=0),
        helper.make_node("Reshape", ["h_out1", "pred_shape"], ["pred"]),
        helper.make_node("Reshape", ["encoder_outputs", "frame_shape"], ["frame"]),
        helper.make_node("MatMul", ["frame", "we"], ["je"]),
        helper.make_node("MatMul", ["pred", "wp"], ["jp"]),
        helper.make_node("Add", ["je", "jp"], ["jsum"]),
        helper.make_node("Add", ["jsum", "bj"], ["jb"]),
        helper.make_node("Relu", ["jb"], ["z"]),
        helper.make_node("MatMul", ["z", "wo"], ["oz"]),
        helper.make_node("MatMul", ["frame", "wd"], ["od"]),
        helper.make_node("Add", ["oz", "od"], ["osum"]),
        helper.make_node("Add", ["osum", "bo"], ["ob"]),
    ]
    if given_logits != V + 1 + DURATIONS:
        init.append(tensor("given", np.array([given_logits], np.int64)))
        nodes.append(helper.make_node("Slice", ["ob", "first", "given", "second"], ["given_ob"]))
    nodes += [
        helper.make_node("Reshape", ["ob" if given_logits == V + 1 + DURATIONS else "given_ob", "out_shape"],
                         ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
    ]
    inputs = [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, frame_width, 1]),
              helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
              helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
              helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, 1, H]),
              helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, 1, H])]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, V + 1 + DURATIONS]),
               helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
               helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, 1, H]),
               helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, 1, H])]
    return make_model(nodes, inputs, outputs, init, "decoder_joint")


def write_bytes(path, data):
    with open(path, "wb") as file:
        file.write(data)


def vocab_text(pieces):
    return "".join(f"{piece} {index}\n" for index, piece in pieces).encode("utf-8")


CONFIG = (b'{\n  "model_type": "nemo-conformer-tdt",\n  "features_size": 128,\n  "subsampling_factor": 8,\n'
          b'  "max_tokens_per_step": 10\n}\n')
FILES = ["encoder-model.int8.onnx", "encoder-model.onnx", "encoder-model.onnx.data", "decoder_joint-model.onnx",
         "vocab.txt", "config.json"]


def write_export(folder):
    os.makedirs(folder)
    write_bytes(os.path.join(folder, "encoder-model.int8.onnx"), encoder_graph(True).SerializeToString())
    float_encoder = encoder_graph(False)
    convert_model_to_external_data(float_encoder, all_tensors_to_one_file=True,
                                   location="encoder-model.onnx.data", size_threshold=0)
    # Writes the graph and, beside it, the external data file.
    from onnx import save_model
    save_model(float_encoder, os.path.join(folder, "encoder-model.onnx"))
    write_bytes(os.path.join(folder, "decoder_joint-model.onnx"), decoder_joint_graph().SerializeToString())
    write_bytes(os.path.join(folder, "vocab.txt"), vocab_text(list(enumerate(PIECES)) + [(BLANK, "<blk>")]))
    write_bytes(os.path.join(folder, "config.json"), CONFIG)


def write_variant(root, name, changed):
    folder = os.path.join(root, "variants", name)
    os.makedirs(folder)
    for file in FILES:
        if file in changed:
            write_bytes(os.path.join(folder, file), changed[file])
        else:
            os.symlink(os.path.join("..", "..", "export", file), os.path.join(folder, file))


def main():
    root = sys.argv[1]
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    short = voice(6.4, [], 11)
    # Chunks start every 161 frames and keep 25 frames of overlap: silence there.
    long = voice(36.0, [(12.6, 15.2), (25.5, 28.1)], 12)
    calibration, _ = features(np.pad(short.astype(np.float32) / 32768.0, (0, WINDOW - len(short))), len(short))
    calibrate(encoder(calibration)[:, :encoded_length(len(short) // 160)])
    write_export(os.path.join(root, "export"))

    pieces = list(enumerate(PIECES))
    write_variant(root, "joint-width", {"decoder_joint-model.onnx": decoder_joint_graph(D + 8).SerializeToString()})
    write_variant(root, "no-blank", {"vocab.txt": vocab_text(pieces)})
    write_variant(root, "blank-not-last", {"vocab.txt": vocab_text([(BLANK, "<blk>")] + pieces)})
    write_variant(root, "vocab-count", {"vocab.txt": vocab_text(pieces[:-1] + [(BLANK - 1, "<blk>")])})
    write_variant(root, "joint-gives-fewer",
                  {"decoder_joint-model.onnx": decoder_joint_graph(given_logits=V + DURATIONS).SerializeToString()})
    write_variant(root, "joint-without-blank-row",
                  {"decoder_joint-model.onnx": decoder_joint_graph(embedding_rows=V).SerializeToString()})
    write_variant(root, "config-malformed", {"config.json": CONFIG[:40]})
    write_variant(root, "config-types", {"config.json": CONFIG.replace(b"128", b'"128"')})

    audio = os.path.join(root, "audio")
    os.makedirs(audio)
    write_wav(os.path.join(audio, "short.wav"), short)
    write_wav(os.path.join(audio, "long.wav"), long)

    expected = os.path.join(root, "expected")
    os.makedirs(expected)
    for name, pcm, int8 in [("short", short, True), ("long", long, True), ("short.float32", short, False)]:
        result = reference(pcm.astype(np.float32) / 32768.0, name, int8)
        with open(os.path.join(expected, name + ".json"), "w", encoding="utf-8") as file:
            json.dump(result, file, ensure_ascii=False, indent=1, sort_keys=True)
            file.write("\n")


if __name__ == "__main__":
    main()

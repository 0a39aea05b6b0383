#!/usr/bin/python3
"""Makes small graphs with the public names, shapes and operator kinds of the exported speaker segmentation and
speaker-embedding models, a two-speaker recording and the graphs' outputs computed by numpy.

usage: make_exported_diarizer_models.py OUTPUT_FOLDER

segmentation/model.onnx        "input_values" [B, 1, 160000] -> "logits" [B, 589, 7] log-probabilities. A band-pass
                               front end (Conv 251 taps stride 10: a 300 Hz filter, a 1500 Hz filter and a constant
                               level reference from the bias), Abs, then three MaxPool 3 / InstanceNormalization /
                               LeakyRelu blocks with Conv 5 between them. Each InstanceNormalization runs over the three
                               channels of a frame, so a band is "on" where its level passes the reference's. A
                               bidirectional LSTM of 2 carries the two bands, Linear layers and a classifier score
                               classes 0 (neither band), 1 (300 Hz), 2 (1500 Hz) and 4 (both); LogSoftmax.
embedding/model.onnx           "feats" [B, T, 80] -> "embs" [B, 256]: a Conv stem and one ResNet block (Conv, Relu,
                               Conv, shortcut Add, Relu) over [B, 2, 80, T], then statistics pooling (mean and
                               standard deviation over time, concatenated) and a Gemm blind to a level common to all
                               bands, so the output follows the spectral band of the frames.
variants/embedding-width-192.onnx   the embedding graph with "embs" [B, 192]
variants/embedding-open-192.onnx    the same giving 192 values, its "embs" declared [B, width]
variants/segmentation-classes-5.onnx the segmentation graph with "logits" [B, 589, 5]
variants/segmentation-open-5.onnx   the same giving 5 classes, its "logits" declared [B, 589, classes]
variants/segmentation-unknown-op.onnx the segmentation graph with a node of an operator no runtime has
variants/embedding-fails-running.onnx the embedding graph whose pooling reshapes the frames to a fixed [1, 7, 7],
                               which no input of 80 bands fills: it loads, and fails at every prediction
two-speakers.f32               25 s at 16 kHz, float32: 300 Hz at 0.5 from 1 s to 9 s and 17 s to 21 s, 1500 Hz from
                               11 s to 15 s and 22.5 s to 24.5 s, silence between
segmentation-logits.f32        numpy's "logits" [1, 589, 7] for the recording's window starting at 5 s
embedding-feats.f32            a deterministic feature input [1, 150, 80]
embedding-embs.f32             numpy's "embs" [1, 256] for it
"""
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper

OPSET = 17
RATE = 16000
WINDOW = 160000
FRAMES = 589
TAPS = 251
STRIDE = 10
LEVEL_REFERENCE = 0.1
BAND_A = 300.0
BAND_B = 1500.0
HIDDEN = 2
LEAK = 0.01
EPSILON = 1e-5
CHANNELS = 2
BANDS = 80


def save(model, path):
    checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def make_model(nodes, name, inputs, outputs, initializers, opsets=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET), *opsets],
                              producer_name="lorvane-fixtures")
    model.ir_version = 8
    return model


# Segmentation weights.

def band_filter(frequency):
    n = np.arange(TAPS)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / (TAPS - 1))
    return (window * np.cos(2 * np.pi * frequency * n / RATE) * 2 / window.sum()).astype(np.float32)


def segmentation_weights(classes):
    w = {}
    w["sinc_W"] = np.stack([band_filter(BAND_A), band_filter(BAND_B), np.zeros(TAPS, np.float32)])[:, None, :]
    w["sinc_B"] = np.array([0, 0, LEVEL_REFERENCE], np.float32)
    identity = np.zeros((3, 3, 5), np.float32)
    for c in range(3):
        identity[c, c, 2] = 1
    for i in (1, 2):
        w[f"conv{i}_W"] = identity
        w[f"conv{i}_B"] = np.zeros(3, np.float32)
    for frames, i in ((5325, 0), (1773, 1), (589, 2)):
        w[f"norm{i}_scale"] = np.ones(frames, np.float32)
        w[f"norm{i}_bias"] = np.zeros(frames, np.float32)
    # LSTM gates in the order input, output, forget, cell; the cell reads one band per unit.
    lstm_w = np.zeros((2, 4 * HIDDEN, 3), np.float32)
    lstm_b = np.zeros((2, 8 * HIDDEN), np.float32)
    for d in range(2):
        lstm_w[d, 3 * HIDDEN + 0, 0] = 2
        lstm_w[d, 3 * HIDDEN + 1, 1] = 2
        lstm_b[d, 0:HIDDEN] = 10
        lstm_b[d, HIDDEN:2 * HIDDEN] = 10
        lstm_b[d, 2 * HIDDEN:3 * HIDDEN] = -10
    w["lstm_W"] = lstm_w
    w["lstm_R"] = np.zeros((2, 4 * HIDDEN, HIDDEN), np.float32)
    w["lstm_B"] = lstm_b
    # Features laid out as [forward a, forward b, backward a, backward b]: a and b averaged over both directions,
    # each with its negation so the leaky activation keeps its sign.
    l1 = np.zeros((4, 4), np.float32)
    l1[0, 0] = l1[2, 0] = 0.5
    l1[0, 1] = l1[2, 1] = -0.5
    l1[1, 2] = l1[3, 2] = 0.5
    l1[1, 3] = l1[3, 3] = -0.5
    w["linear1_W"] = l1
    w["linear1_B"] = np.zeros(4, np.float32)
    w["linear2_W"] = np.array([[1, 0], [-1, 0], [0, 1], [0, -1]], np.float32)
    w["linear2_B"] = np.zeros(2, np.float32)
    scores = np.array([[-1, 1, -1, 0, 1, 0, 0], [-1, -1, 1, 0, 1, 0, 0]], np.float32) * 6
    bias = np.array([0, 0, 0, -8, 0, -8, -8], np.float32)
    w["classifier_W"] = np.ascontiguousarray(scores[:, :classes])
    w["classifier_B"] = np.ascontiguousarray(bias[:classes])
    return w


def segmentation_graph(w, classes, unknown_op=False, group=None, declared=None):
    """`group`: the channels each InstanceNormalization of a frame runs over, in consecutive groups (all by default);
    `declared`: the class count "logits" declares (`classes` by default, a name for an open axis)."""
    channels = w["sinc_W"].shape[0]
    nodes = [helper.make_node("Conv", ["input_values", "sinc_W", "sinc_B"], ["sinc"], strides=[STRIDE]),
             helper.make_node("Abs", ["sinc"], ["sinc_abs"])]
    current = "sinc_abs"
    for i in range(3):
        if i > 0:
            nodes.append(helper.make_node("Conv", [current, f"conv{i}_W", f"conv{i}_B"], [f"conv{i}"],
                                          kernel_shape=[5]))
            current = f"conv{i}"
        nodes += [helper.make_node("MaxPool", [current], [f"pool{i}"], kernel_shape=[3], strides=[3]),
                  helper.make_node("Transpose", [f"pool{i}"], [f"frames{i}"], perm=[0, 2, 1])]
        if group:
            nodes += [helper.make_node("Reshape", [f"frames{i}", "group_shape"], [f"groups{i}"]),
                      helper.make_node("InstanceNormalization", [f"groups{i}", f"norm{i}_scale", f"norm{i}_bias"],
                                       [f"group_norm{i}"], epsilon=EPSILON),
                      helper.make_node("Reshape", [f"group_norm{i}", "frame_shape"], [f"norm{i}"])]
        else:
            nodes.append(helper.make_node("InstanceNormalization", [f"frames{i}", f"norm{i}_scale", f"norm{i}_bias"],
                                          [f"norm{i}"], epsilon=EPSILON))
        nodes.append(helper.make_node("LeakyRelu", [f"norm{i}"], [f"act{i}"], alpha=LEAK))
        if i < 2:
            nodes.append(helper.make_node("Transpose", [f"act{i}"], [f"channels{i}"], perm=[0, 2, 1]))
            current = f"channels{i}"
    nodes += [helper.make_node("Transpose", ["act2"], ["sequence"], perm=[1, 0, 2]),
              helper.make_node("LSTM", ["sequence", "lstm_W", "lstm_R", "lstm_B"], ["lstm_Y"],
                               hidden_size=HIDDEN, direction="bidirectional"),
              helper.make_node("Transpose", ["lstm_Y"], ["lstm_batch"], perm=[2, 0, 1, 3]),
              helper.make_node("Reshape", ["lstm_batch", "lstm_shape"], ["lstm_out"]),
              helper.make_node("MatMul", ["lstm_out", "linear1_W"], ["linear1_mm"]),
              helper.make_node("Add", ["linear1_mm", "linear1_B"], ["linear1"]),
              helper.make_node("LeakyRelu", ["linear1"], ["linear1_act"], alpha=LEAK),
              helper.make_node("MatMul", ["linear1_act", "linear2_W"], ["linear2_mm"]),
              helper.make_node("Add", ["linear2_mm", "linear2_B"], ["linear2"]),
              helper.make_node("MatMul", ["linear2", "classifier_W"], ["classifier_mm"]),
              helper.make_node("Add", ["classifier_mm", "classifier_B"], ["classifier"])]
    opsets = []
    if unknown_op:
        nodes.append(helper.make_node("Frobnicate", ["classifier"], ["frobnicated"], domain="org.lorvane.test"))
        nodes.append(helper.make_node("LogSoftmax", ["frobnicated"], ["logits"], axis=-1))
        opsets.append(helper.make_opsetid("org.lorvane.test", 1))
    else:
        nodes.append(helper.make_node("LogSoftmax", ["classifier"], ["logits"], axis=-1))
    initializers = [numpy_helper.from_array(v, k) for k, v in w.items()]
    initializers.append(numpy_helper.from_array(np.array([0, 0, 2 * HIDDEN], np.int64), "lstm_shape"))
    if group:
        initializers += [numpy_helper.from_array(np.array([0, -1, group], np.int64), "group_shape"),
                         numpy_helper.from_array(np.array([0, -1, channels], np.int64), "frame_shape")]
    model = make_model(nodes, "segmentation",
                       [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, ["batch_size", 1, WINDOW])],
                       [helper.make_tensor_value_info("logits", TensorProto.FLOAT,
                                                      ["batch_size", FRAMES, declared or classes])],
                       initializers, opsets)
    if unknown_op:
        return model
    checker.check_model(model)
    return model


def np_conv1d(x, w, b, stride=1):
    """x [B, Cin, T], w [Cout, Cin, K]."""
    k = w.shape[2]
    out_len = (x.shape[2] - k) // stride + 1
    cols = np.lib.stride_tricks.sliding_window_view(x, k, axis=2)[:, :, ::stride][:, :, :out_len]
    # The taps are read in place: a copy of every window's taps took most of the makers' time.
    return np.einsum("bctk,ock->bot", cols.astype(np.float64, copy=False), w.astype(np.float64)) + b[None, :, None]


def np_maxpool(x):
    out_len = (x.shape[2] - 3) // 3 + 1
    return x[:, :, :out_len * 3].reshape(x.shape[0], x.shape[1], out_len, 3).max(axis=3)


def np_frame_norm(x, group=None):
    """InstanceNormalization of [B, C, T] transposed to [B, T, C]: each frame over its channels, or over each of its
    consecutive groups of `group` channels."""
    groups = x.reshape(x.shape[0], -1, group or x.shape[1], x.shape[2])
    mean = groups.mean(axis=2, keepdims=True)
    var = ((groups - mean) ** 2).mean(axis=2, keepdims=True)
    return ((groups - mean) / np.sqrt(var + EPSILON)).reshape(x.shape)


def leaky(x):
    return np.where(x >= 0, x, LEAK * x)


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def np_lstm_direction(xs, W, R, B):
    h = np.zeros((xs.shape[1], HIDDEN))
    c = np.zeros((xs.shape[1], HIDDEN))
    out = []
    for x in xs:
        gates = x @ W.T + h @ R.T + B[:4 * HIDDEN] + B[4 * HIDDEN:]
        i, o, f, g = np.split(gates, 4, axis=1)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
        h = sigmoid(o) * np.tanh(c)
        out.append(h)
    return np.stack(out)


def np_segmentation(w, audio, group=None):
    x = np.abs(np_conv1d(audio, w["sinc_W"], w["sinc_B"], STRIDE))
    for i in range(3):
        if i > 0:
            x = np_conv1d(x, w[f"conv{i}_W"], w[f"conv{i}_B"])
        x = leaky(np_frame_norm(np_maxpool(x), group))
    seq = x.transpose(2, 0, 1)  # [T, B, C]
    forward = np_lstm_direction(seq, w["lstm_W"][0], w["lstm_R"][0], w["lstm_B"][0])
    backward = np_lstm_direction(seq[::-1], w["lstm_W"][1], w["lstm_R"][1], w["lstm_B"][1])[::-1]
    y = np.concatenate([forward, backward], axis=2).transpose(1, 0, 2)  # [B, T, 4]
    y = leaky(y @ w["linear1_W"] + w["linear1_B"])
    y = y @ w["linear2_W"] + w["linear2_B"]
    y = y @ w["classifier_W"] + w["classifier_B"]
    y = y - y.max(axis=2, keepdims=True)
    return y - np.log(np.exp(y).sum(axis=2, keepdims=True))


# Embedding weights.

def embedding_weights(width):
    rng = np.random.default_rng(125)
    w = {}
    stem = np.zeros((CHANNELS, 1, 3, 3), np.float32)
    stem[0, 0, 1, 1] = 1
    stem[1, 0, 1, 1] = -1
    w["stem_W"] = stem
    w["stem_B"] = np.zeros(CHANNELS, np.float32)
    for i in (1, 2):
        w[f"block{i}_W"] = (0.05 * rng.standard_normal((CHANNELS, CHANNELS, 3, 3))).astype(np.float32)
        w[f"block{i}_B"] = (0.01 * rng.standard_normal(CHANNELS)).astype(np.float32)
    # Each block of 80 statistics (one per band) enters with its mean over the bands taken out, so a frame's
    # overall level does not reach the embedding and its spectral shape does.
    pooled = rng.standard_normal((2 * CHANNELS, BANDS, width)) / np.sqrt(BANDS)
    pooled -= pooled.mean(axis=1, keepdims=True)
    w["pooled_W"] = pooled.reshape(2 * CHANNELS * BANDS, width).astype(np.float32)
    w["pooled_B"] = np.zeros(width, np.float32)
    return w


def embedding_graph(w, width, declared=None, pool_shape=(0, CHANNELS * BANDS, -1)):
    """`declared`: the width "embs" declares (`width` by default, a name for an open axis); `pool_shape`: the shape
    the pooling reshapes the block's output to."""
    nodes = [helper.make_node("Transpose", ["feats"], ["bands_first"], perm=[0, 2, 1]),
             helper.make_node("Unsqueeze", ["bands_first", "image_axis"], ["image"]),
             helper.make_node("Conv", ["image", "stem_W", "stem_B"], ["stem"], kernel_shape=[3, 3],
                              pads=[1, 1, 1, 1]),
             helper.make_node("Relu", ["stem"], ["stem_act"]),
             helper.make_node("Conv", ["stem_act", "block1_W", "block1_B"], ["block1"], kernel_shape=[3, 3],
                              pads=[1, 1, 1, 1]),
             helper.make_node("Relu", ["block1"], ["block1_act"]),
             helper.make_node("Conv", ["block1_act", "block2_W", "block2_B"], ["block2"], kernel_shape=[3, 3],
                              pads=[1, 1, 1, 1]),
             helper.make_node("Add", ["block2", "stem_act"], ["block_sum"]),
             helper.make_node("Relu", ["block_sum"], ["block_out"]),
             helper.make_node("Reshape", ["block_out", "pool_shape"], ["frames"]),
             helper.make_node("ReduceMean", ["frames"], ["mean_keep"], axes=[2], keepdims=1),
             helper.make_node("Sub", ["frames", "mean_keep"], ["centred"]),
             helper.make_node("Mul", ["centred", "centred"], ["squares"]),
             helper.make_node("ReduceMean", ["squares"], ["variance"], axes=[2], keepdims=0),
             helper.make_node("Add", ["variance", "variance_floor"], ["variance_floored"]),
             helper.make_node("Sqrt", ["variance_floored"], ["std"]),
             helper.make_node("Squeeze", ["mean_keep", "time_axis"], ["mean"]),
             helper.make_node("Concat", ["mean", "std"], ["stats"], axis=1),
             helper.make_node("Gemm", ["stats", "pooled_W", "pooled_B"], ["embs"])]
    initializers = [numpy_helper.from_array(v, k) for k, v in w.items()]
    initializers += [numpy_helper.from_array(np.array([1], np.int64), "image_axis"),
                     numpy_helper.from_array(np.array([2], np.int64), "time_axis"),
                     numpy_helper.from_array(np.array(pool_shape, np.int64), "pool_shape"),
                     numpy_helper.from_array(np.array(1e-7, np.float32), "variance_floor")]
    model = make_model(nodes, "embedding",
                       [helper.make_tensor_value_info("feats", TensorProto.FLOAT, ["B", "T", BANDS])],
                       [helper.make_tensor_value_info("embs", TensorProto.FLOAT, ["B", declared or width])],
                       initializers)
    checker.check_model(model)
    return model


def np_conv2d(x, w, b):
    """x [B, Cin, H, W], 3x3 kernels, padding 1."""
    padded = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    out = np.zeros((x.shape[0], w.shape[0], x.shape[2], x.shape[3]))
    for dy in range(3):
        for dx in range(3):
            patch = padded[:, :, dy:dy + x.shape[2], dx:dx + x.shape[3]]
            out += np.einsum("bchw,oc->bohw", patch, w[:, :, dy, dx].astype(np.float64))
    return out + b[None, :, None, None]


def np_embedding(w, feats):
    image = feats.astype(np.float64).transpose(0, 2, 1)[:, None]
    stem = np.maximum(np_conv2d(image, w["stem_W"], w["stem_B"]), 0)
    block = np.maximum(np_conv2d(stem, w["block1_W"], w["block1_B"]), 0)
    out = np.maximum(np_conv2d(block, w["block2_W"], w["block2_B"]) + stem, 0)
    frames = out.reshape(out.shape[0], CHANNELS * BANDS, -1)
    mean = frames.mean(axis=2)
    std = np.sqrt(((frames - mean[:, :, None]) ** 2).mean(axis=2) + 1e-7)
    return np.concatenate([mean, std], axis=1) @ w["pooled_W"] + w["pooled_B"]


def two_speakers():
    t = np.arange(25 * RATE) / RATE
    audio = np.zeros_like(t)
    for start, end, frequency in ((1, 9, BAND_A), (11, 15, BAND_B), (17, 21, BAND_A), (22.5, 24.5, BAND_B)):
        inside = (t >= start) & (t < end)
        audio[inside] = 0.5 * np.sin(2 * np.pi * frequency * t[inside])
    return audio.astype(np.float32)


def write_f32(path, values):
    np.asarray(values, dtype="<f4").tofile(path)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    seg = segmentation_weights(7)
    save(segmentation_graph(seg, 7), os.path.join(out, "segmentation", "model.onnx"))
    save(segmentation_graph(segmentation_weights(5), 5), os.path.join(out, "variants", "segmentation-classes-5.onnx"))
    save(segmentation_graph(segmentation_weights(5), 5, declared="classes"),
         os.path.join(out, "variants", "segmentation-open-5.onnx"))
    unknown = segmentation_graph(seg, 7, unknown_op=True)
    with open(os.path.join(out, "variants", "segmentation-unknown-op.onnx"), "wb") as f:
        f.write(unknown.SerializeToString())

    emb = embedding_weights(256)
    save(embedding_graph(emb, 256), os.path.join(out, "embedding", "model.onnx"))
    save(embedding_graph(embedding_weights(192), 192), os.path.join(out, "variants", "embedding-width-192.onnx"))
    save(embedding_graph(embedding_weights(192), 192, declared="width"),
         os.path.join(out, "variants", "embedding-open-192.onnx"))
    save(embedding_graph(emb, 256, pool_shape=(1, 7, 7)), os.path.join(out, "variants", "embedding-fails-running.onnx"))

    audio = two_speakers()
    write_f32(os.path.join(out, "two-speakers.f32"), audio)
    window = audio[5 * RATE:5 * RATE + WINDOW].astype(np.float64)[None, None, :]
    write_f32(os.path.join(out, "segmentation-logits.f32"), np_segmentation(seg, window))

    feats = np.random.default_rng(7).standard_normal((1, 150, BANDS)).astype(np.float32)
    write_f32(os.path.join(out, "embedding-feats.f32"), feats)
    write_f32(os.path.join(out, "embedding-embs.f32"), np_embedding(emb, feats))


if __name__ == "__main__":
    main()

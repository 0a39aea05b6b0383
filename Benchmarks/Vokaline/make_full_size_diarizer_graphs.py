#!/usr/bin/python3
"""Writes the speaker segmentation and speaker-embedding graphs at their
published widths with random weights, for the diarizer's speed benchmark: the
value names, shapes and operator kinds are the published graphs', so the
runtimes do the real amount of work.

usage: make_full_size_diarizer_graphs.py OUTPUT_FOLDER

segmentation/model.onnx  "input_values" [B, 1, 160000] -> "logits" [B, 589, 7]: the waveform's
                         InstanceNormalization, a band-pass filter bank of 80 windowed sinc filters of 251 taps
                         (Conv, stride 10), Abs, then three MaxPool 3 / InstanceNormalization / LeakyRelu stages with
                         Conv 80->60 and 60->60 of kernel 5 between them; four bidirectional LSTM layers of 128;
                         Linear 256->128, 128->128 (LeakyRelu), classifier 7, LogSoftmax.
embedding/model.onnx     "feats" [B, T, 80] -> "embs" [B, 256]: a ResNet34 over [B, 1, 80, T] (a 3x3 stem of 32
                         channels, then 3, 4, 6 and 3 basic blocks of 32, 64, 128 and 256 channels, the first block of
                         each later stage strided by 2 with a 1x1 projection), batch normalisation folded into the
                         convolutions as an exporter does, statistics pooling over time (mean and standard deviation
                         of the 2560 channel-band rows) and a Gemm 5120->256.

The same seed gives the same bytes. The folder is written under a temporary
name and renamed when complete.
"""
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_parakeet_export import GraphWriter, make_model, value  # noqa: E402

RATE, WINDOW, FRAMES, CLASSES = 16000, 160000, 589, 7
SINC_FILTERS, SINC_TAPS, SINC_STRIDE, CONV_CHANNELS, LSTM_HIDDEN, LSTM_LAYERS, LINEAR = 80, 251, 10, 60, 128, 4, 128
BANDS, STEM, STAGES, EMBEDDING = 80, 32, ((32, 3, 1), (64, 4, 2), (128, 6, 2), (256, 3, 2)), 256
LEAK = 0.01
# The random classifier's scores vary little from frame to frame; widened and shifted by these, the frames' classes
# follow the voices of the benchmark's recording (silence, the lower voice alone, the higher alone, rarely both), so
# the embedding calls come in the counts and lengths a trained model gives.
CLASSIFIER_GAIN = 30
CLASSIFIER_BIAS = [-0.5, 0, -0.9, -1.6, -4.3, -2.5, -2.4]


def sinc_filters():
    """Band-pass filters between mel-spaced edges from 50 Hz to Nyquist, each the difference of two windowed sinc
    low-pass filters, as a learned filter bank starts out."""
    mel = np.linspace(2595 * np.log10(1 + 50 / 700), 2595 * np.log10(1 + (RATE / 2 - 100) / 700), SINC_FILTERS + 1)
    edges = 700 * (10 ** (mel / 2595) - 1)
    n = np.arange(SINC_TAPS) - (SINC_TAPS - 1) / 2
    window = np.hamming(SINC_TAPS)
    filters = [(2 * high / RATE * np.sinc(2 * high * n / RATE) - 2 * low / RATE * np.sinc(2 * low * n / RATE)) * window
               for low, high in zip(edges[:-1], edges[1:])]
    return np.array(filters, np.float32)[:, None, :]


def instance_norm(g, x, channels):
    return g.node("InstanceNormalization", [x, g.constant(1 + 0.1 * g.rng.standard_normal(channels, np.float32)),
                                            g.random((channels,), 0.1)], epsilon=1e-5)


def segmentation_model():
    g = GraphWriter(seed=2025)
    x = instance_norm(g, "input_values", 1)
    x = g.node("Abs", [g.node("Conv", [x, g.constant(sinc_filters())], strides=[SINC_STRIDE])])
    channels = SINC_FILTERS
    for stage in range(3):
        if stage > 0:
            x = g.node("Conv", [x, g.weight((CONV_CHANNELS, channels, 5)), g.random((CONV_CHANNELS,), 0.02)])
            channels = CONV_CHANNELS
        x = g.node("MaxPool", [x], kernel_shape=[3], strides=[3])
        x = g.node("LeakyRelu", [instance_norm(g, x, channels)], alpha=LEAK)
    x = g.node("Transpose", [x], perm=[2, 0, 1])  # [T, B, C]
    width = channels
    for layer in range(LSTM_LAYERS):
        bound = 1 / np.sqrt(LSTM_HIDDEN)
        y = g.node("LSTM", [x, g.random((2, 4 * LSTM_HIDDEN, width), bound), g.random((2, 4 * LSTM_HIDDEN, LSTM_HIDDEN),
                                                                                    bound),
                            g.random((2, 8 * LSTM_HIDDEN), bound)], hidden_size=LSTM_HIDDEN, direction="bidirectional")
        # [T, 2, B, H] -> [T, B, 2H]
        x = g.node("Reshape", [g.node("Transpose", [y], perm=[0, 2, 1, 3]), g.constant(np.array([0, 0, -1], np.int64))])
        width = 2 * LSTM_HIDDEN
    x = g.node("Transpose", [x], perm=[1, 0, 2])  # [B, T, 2H]
    for _ in range(2):
        x = g.node("LeakyRelu", [g.linear(x, width, LINEAR)], alpha=LEAK)
        width = LINEAR
    scores = g.node("Add", [g.node("MatMul", [x, g.random((width, CLASSES), CLASSIFIER_GAIN / np.sqrt(width))]),
                            g.constant(np.array(CLASSIFIER_BIAS, np.float32))])
    g.node("LogSoftmax", [scores], axis=-1)
    g.nodes[-1].output[0] = "logits"
    return make_model(g.nodes, [value("input_values", TensorProto.FLOAT, ["batch_size", 1, WINDOW])],
                      [value("logits", TensorProto.FLOAT, ["batch_size", FRAMES, CLASSES])], g.inits)


def conv_bn(g, x, channels_in, channels_out, kernel, stride, gain):
    """A convolution with its batch normalisation folded in: weights scaled for the activations to keep their size."""
    fan_in = channels_in * kernel * kernel
    weights = g.random((channels_out, channels_in, kernel, kernel), gain * np.sqrt(2.0 / fan_in))
    pad = kernel // 2
    return g.node("Conv", [x, weights, g.random((channels_out,), 0.02)], kernel_shape=[kernel, kernel],
                  strides=[stride, stride], pads=[pad, pad, pad, pad])


def basic_block(g, x, channels_in, channels_out, stride):
    y = g.node("Relu", [conv_bn(g, x, channels_in, channels_out, 3, stride, 1.0)])
    y = conv_bn(g, y, channels_out, channels_out, 3, 1, 0.3)
    shortcut = x if stride == 1 and channels_in == channels_out else conv_bn(g, x, channels_in, channels_out, 1,
                                                                              stride, 1.0)
    return g.node("Relu", [g.node("Add", [y, shortcut])])


def embedding_model():
    g = GraphWriter(seed=34)
    image = g.node("Unsqueeze", [g.node("Transpose", ["feats"], perm=[0, 2, 1]), g.constant(np.array([1], np.int64))])
    x = g.node("Relu", [conv_bn(g, image, 1, STEM, 3, 1, 1.0)])
    channels = STEM
    for width, blocks, stride in STAGES:
        for block in range(blocks):
            x = basic_block(g, x, channels, width, stride if block == 0 else 1)
            channels = width
    rows = g.node("Reshape", [x, g.constant(np.array([0, channels * BANDS // 8, -1], np.int64))])
    mean = g.node("ReduceMean", [rows], axes=[2], keepdims=1)
    centred = g.node("Sub", [rows, mean])
    variance = g.node("ReduceMean", [g.node("Mul", [centred, centred])], axes=[2], keepdims=0)
    std = g.node("Sqrt", [g.node("Add", [variance, g.constant(np.array(1e-7, np.float32))])])
    stats = g.node("Concat", [g.node("Squeeze", [mean, g.constant(np.array([2], np.int64))]), std], axis=1)
    pooled = 2 * channels * BANDS // 8
    g.node("Gemm", [stats, g.weight((pooled, EMBEDDING)), g.random((EMBEDDING,), 0.02)])
    g.nodes[-1].output[0] = "embs"
    return make_model(g.nodes, [value("feats", TensorProto.FLOAT, ["B", "T", BANDS])],
                      [value("embs", TensorProto.FLOAT, ["B", EMBEDDING])], g.inits)


def main():
    folder = sys.argv[1]
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for name, model in (("segmentation", segmentation_model()), ("embedding", embedding_model())):
        os.makedirs(os.path.join(partial, name))
        with open(os.path.join(partial, name, "model.onnx"), "wb") as f:
            f.write(model.SerializeToString())
    shutil.rmtree(folder, ignore_errors=True)
    os.rename(partial, folder)


if __name__ == "__main__":
    main()

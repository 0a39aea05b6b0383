#!/usr/bin/python3
"""Writes a full-size export of the recognizer with random weights, for the
speed benchmarks: the graphs have the real widths, value names and operator
kinds of the public files, so the runtimes do the real amount of work.

usage: make_parakeet_export.py OUTPUT_FOLDER

OUTPUT_FOLDER gets encoder-model.int8.onnx (128 log-mel features in, three
stride-2 convolution stages, 24 conformer layers of 1024 with relative
position attention, every product and convolution with constant weights
quantized to 8 bits the dynamic way), decoder_joint-model.onnx (float32
prediction network of two LSTM layers of 640 and the joint), vocab.txt and
config.json. The same seed gives the same bytes. The folder is written under
a temporary name and renamed when complete.
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tests", "Fixtures", "CoreML"))
from make_model_fixtures import make_model, value  # noqa: E402

FEATURES, SUBSAMPLING_CHANNELS, D_MODEL, HEADS, LAYERS, HIDDEN, KERNEL = 128, 256, 1024, 8, 24, 4096, 9
PREDICTION, PREDICTION_LAYERS, TOKENS, DURATIONS = 640, 2, 8192, 5
POSITIONS = 5000  # the longest input the position table covers, in encoder frames


class GraphWriter:
    """Nodes and initializers of one graph, named in order, with the
    building blocks an exporter of the encoder writes."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def node(self, op, inputs, outputs=1, **attributes):
        names = [self.name(op.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, names, name=names[0], **attributes))
        return names[0] if outputs == 1 else names

    def constant(self, array, stem="c"):
        name = self.name(stem)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def random(self, shape, scale, stem="w"):
        return self.constant((self.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)), stem)

    def weight(self, shape):
        """A weight scaled by its fan-in; shape[0] outputs for convolutions."""
        fan_in = shape[0] if len(shape) == 2 else int(np.prod(shape[1:]))
        return self.random(shape, 1.0 / np.sqrt(fan_in))

    def dimension(self, x, axis):
        """One dimension of x as a one-element int64 tensor, as exporters compute it."""
        return self.node("Unsqueeze", [self.node("Gather", [self.node("Shape", [x]), self.constant(np.int64(axis))]),
                                       self.constant(np.array([0], np.int64))])

    def shape(self, *parts):
        return self.node("Concat", [p if isinstance(p, str) else self.constant(np.array(p, np.int64)) for p in parts],
                         axis=0)

    def linear(self, x, width_in, width_out, bias=True):
        y = self.node("MatMul", [x, self.weight((width_in, width_out))])
        return self.node("Add", [y, self.random((width_out,), 0.02)]) if bias else y

    def layer_norm(self, x, width):
        return self.node("LayerNormalization", [x, self.constant(1 + 0.1 * self.rng.standard_normal(width, np.float32)),
                                                self.random((width,), 0.1)], axis=-1)

    def swish(self, x):
        return self.node("Mul", [x, self.node("Sigmoid", [x])])

    def masked(self, mask, x, fill):
        return self.node("Where", [mask, self.constant(np.float32(fill)), x])


def subsampling(g, features, lengths):
    """Three stride-2 stages over time and frequency (a full convolution, then
    two depthwise-pointwise pairs), then a linear from channels x 16 to the
    model width; the lengths follow the same arithmetic."""
    c = SUBSAMPLING_CHANNELS
    x = g.node("Unsqueeze", [g.node("Transpose", [features], perm=[0, 2, 1]), g.constant(np.array([1], np.int64))])
    stride = dict(kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
    x = g.node("Relu", [g.node("Conv", [x, g.weight((c, 1, 3, 3)), g.random((c,), 0.02)], **stride)])
    for _ in range(2):
        x = g.node("Conv", [x, g.weight((c, 1, 3, 3)), g.random((c,), 0.02)], group=c, **stride)
        x = g.node("Relu", [g.node("Conv", [x, g.weight((c, c, 1, 1)), g.random((c,), 0.02)], kernel_shape=[1, 1])])
    batch, frames = g.dimension(x, 0), g.dimension(x, 2)
    x = g.node("Reshape", [g.node("Transpose", [x], perm=[0, 2, 1, 3]),
                           g.shape(batch, frames, [c * FEATURES // 8])])
    x = g.linear(x, c * FEATURES // 8, D_MODEL)
    n = g.node("Cast", [lengths], to=TensorProto.FLOAT)
    for _ in range(3):  # (n + 2 * pad - kernel) / stride + 1, rounded down
        n = g.node("Floor", [g.node("Add", [g.node("Div", [g.node("Add", [n, g.constant(np.float32(-1))]),
                                                           g.constant(np.float32(2))]),
                                            g.constant(np.float32(1))])])
    return x, g.node("Cast", [n], to=TensorProto.INT64)


def position_table():
    """Sinusoidal encodings of the relative positions POSITIONS - 1 down to
    1 - POSITIONS, as the encoder's position module stores them."""
    positions = np.arange(POSITIONS - 1, -POSITIONS, -1, dtype=np.float32)[:, None]
    rates = np.exp(np.arange(0, D_MODEL, 2, dtype=np.float32) * -(np.log(10000.0) / D_MODEL))
    table = np.zeros((2 * POSITIONS - 1, D_MODEL), np.float32)
    table[:, 0::2] = np.sin(positions * rates)
    table[:, 1::2] = np.cos(positions * rates)
    return table[None]


def masks(g, x, lengths):
    """The padding mask [B, T] and the attention mask [B, 1, T, T]: true
    where a frame lies past its sequence's length."""
    frames = g.node("Squeeze", [g.dimension(x, 1), g.constant(np.array([0], np.int64))])
    steps = g.node("Range", [g.constant(np.int64(0)), frames, g.constant(np.int64(1))])
    valid = g.node("Less", [g.node("Unsqueeze", [steps, g.constant(np.array([0], np.int64))]),
                            g.node("Unsqueeze", [lengths, g.constant(np.array([1], np.int64))])])
    pairs = g.node("And", [g.node("Unsqueeze", [valid, g.constant(np.array([1], np.int64))]),
                           g.node("Unsqueeze", [valid, g.constant(np.array([2], np.int64))])])
    return g.node("Not", [valid]), g.node("Unsqueeze", [g.node("Not", [pairs]), g.constant(np.array([1], np.int64))])


def feed_forward(g, x):
    h = g.swish(g.linear(g.layer_norm(x, D_MODEL), D_MODEL, HIDDEN))
    return g.node("Add", [x, g.node("Mul", [g.linear(h, HIDDEN, D_MODEL), g.constant(np.float32(0.5))])])


def relative_attention(g, x, positions, attention_mask):
    """Self-attention with learned biases u and v and scores against the
    relative positions, shifted into place by pad, reshape and slice."""
    dk = D_MODEL // HEADS
    n = g.layer_norm(x, D_MODEL)
    batch, frames = g.dimension(n, 0), g.dimension(n, 1)
    heads = g.shape(batch, [-1, HEADS, dk])

    def split(y):
        return g.node("Reshape", [y, heads])

    q = split(g.linear(n, D_MODEL, D_MODEL))
    k = g.node("Transpose", [split(g.linear(n, D_MODEL, D_MODEL))], perm=[0, 2, 3, 1])
    v = g.node("Transpose", [split(g.linear(n, D_MODEL, D_MODEL))], perm=[0, 2, 1, 3])
    p = g.node("Reshape", [g.linear(positions, D_MODEL, D_MODEL, bias=False), g.shape([1, -1, HEADS, dk])])
    p = g.node("Transpose", [p], perm=[0, 2, 3, 1])
    q_u = g.node("Transpose", [g.node("Add", [q, g.random((HEADS, dk), 0.02)])], perm=[0, 2, 1, 3])
    q_v = g.node("Transpose", [g.node("Add", [q, g.random((HEADS, dk), 0.02)])], perm=[0, 2, 1, 3])
    content = g.node("MatMul", [q_u, k])
    position = g.node("MatMul", [q_v, p])  # [B, H, T, 2T - 1]
    position = g.node("Pad", [position, g.constant(np.array([0, 0, 0, 1, 0, 0, 0, 0], np.int64))])
    position = g.node("Reshape", [position, g.shape(batch, [HEADS, -1], frames)])
    position = g.node("Slice", [position, g.constant(np.array([1], np.int64)),
                                g.constant(np.array([np.iinfo(np.int64).max], np.int64)),
                                g.constant(np.array([2], np.int64))])
    position = g.node("Reshape", [position, g.shape(batch, [HEADS], frames, [-1])])
    position = g.node("Slice", [position, g.constant(np.array([0], np.int64)), frames,
                                g.constant(np.array([3], np.int64))])
    scores = g.node("Div", [g.node("Add", [content, position]), g.constant(np.float32(np.sqrt(dk)))])
    weights = g.node("Softmax", [g.masked(attention_mask, scores, -10000.0)], axis=-1)
    context = g.node("MatMul", [g.masked(attention_mask, weights, 0.0), v])
    context = g.node("Reshape", [g.node("Transpose", [context], perm=[0, 2, 1, 3]), g.shape(batch, [-1, D_MODEL])])
    return g.node("Add", [x, g.linear(context, D_MODEL, D_MODEL)])


def convolution_module(g, x, pad_mask):
    """Pointwise to twice the width, gated linear unit, padding zeroed,
    depthwise over 9 frames (its batch normalisation folded in), swish,
    pointwise back."""
    n = g.node("Transpose", [g.layer_norm(x, D_MODEL)], perm=[0, 2, 1])
    h = g.node("Conv", [n, g.weight((2 * D_MODEL, D_MODEL, 1)), g.random((2 * D_MODEL,), 0.02)], kernel_shape=[1])
    a, b = g.node("Split", [h, g.constant(np.array([D_MODEL, D_MODEL], np.int64))], outputs=2, axis=1)
    h = g.node("Mul", [a, g.node("Sigmoid", [b])])
    h = g.masked(g.node("Unsqueeze", [pad_mask, g.constant(np.array([1], np.int64))]), h, 0.0)
    h = g.node("Conv", [h, g.weight((D_MODEL, 1, KERNEL)), g.random((D_MODEL,), 0.02)], kernel_shape=[KERNEL],
               pads=[KERNEL // 2, KERNEL // 2], group=D_MODEL)
    h = g.node("Conv", [g.swish(h), g.weight((D_MODEL, D_MODEL, 1)), g.random((D_MODEL,), 0.02)], kernel_shape=[1])
    return g.node("Add", [x, g.node("Transpose", [h], perm=[0, 2, 1])])


def float_encoder():
    g = GraphWriter(seed=122)
    x, lengths = subsampling(g, "audio_signal", "length")
    x = g.node("Mul", [x, g.constant(np.float32(np.sqrt(D_MODEL)))])
    frames = g.dimension(x, 1)
    centre = g.constant(np.array([POSITIONS], np.int64))
    positions = g.node("Slice", [g.constant(position_table(), "positions"), g.node("Sub", [centre, frames]),
                                 g.node("Sub", [g.node("Add", [centre, frames]), g.constant(np.array([1], np.int64))]),
                                 g.constant(np.array([1], np.int64))])
    pad_mask, attention_mask = masks(g, x, lengths)
    for _ in range(LAYERS):
        x = feed_forward(g, x)
        x = relative_attention(g, x, positions, attention_mask)
        x = convolution_module(g, x, pad_mask)
        x = g.layer_norm(feed_forward(g, x), D_MODEL)
    g.nodes.append(helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]))
    g.nodes.append(helper.make_node("Identity", [lengths], ["encoded_lengths"]))
    return g.nodes, g.inits


def quantized_dynamically(nodes, inits):
    """The nodes with every MatMul whose second input is a constant and every
    Conv quantized the dynamic way: the weight to int8 with one scale for the
    whole tensor and a zero point of 0, the activation to uint8 per run by
    DynamicQuantizeLinear (once per activation, however many products read
    it), then MatMulInteger or ConvInteger, a cast back to float, the product
    of the two scales, and the convolution's bias added afterwards."""
    weights = {init.name: init for init in inits}
    quantized_inputs, out_nodes, used = {}, [], set()
    kept = []
    for node in nodes:
        w = weights.get(node.input[1]) if node.op_type in ("MatMul", "Conv") and len(node.input) > 1 else None
        if w is None:
            out_nodes.append(node)
            continue
        name = node.name
        used.add(w.name)
        array = numpy_helper.to_array(w)
        scale = np.float32(max(np.abs(array).max(), 1e-8) / 127.0)
        kept += [numpy_helper.from_array(np.clip(np.rint(array / scale), -127, 127).astype(np.int8), w.name + "_quantized"),
                 numpy_helper.from_array(scale, w.name + "_scale"),
                 numpy_helper.from_array(np.int8(0), w.name + "_zero_point")]
        x = node.input[0]
        if x not in quantized_inputs:
            quantized_inputs[x] = [x + "_quantized", x + "_scale", x + "_zero_point"]
            out_nodes.append(helper.make_node("DynamicQuantizeLinear", [x], quantized_inputs[x],
                                              name=x + "_QuantizeLinear"))
        xq, xs, xz = quantized_inputs[x]
        integer = "MatMulInteger" if node.op_type == "MatMul" else "ConvInteger"
        attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        out_nodes.append(helper.make_node(integer, [xq, w.name + "_quantized", xz, w.name + "_zero_point"],
                                          [name + "_output_quantized"], name=name + "_quant", **attributes))
        out_nodes.append(helper.make_node("Cast", [name + "_output_quantized"], [name + "_output_quantized_cast"],
                                          to=TensorProto.FLOAT, name=name + "_cast"))
        out_nodes.append(helper.make_node("Mul", [xs, w.name + "_scale"], [name + "_scales_mul"],
                                          name=name + "_scales_mul"))
        scaled = node.output[0] if len(node.input) < 3 else name + "_scaled"
        out_nodes.append(helper.make_node("Mul", [name + "_output_quantized_cast", name + "_scales_mul"], [scaled],
                                          name=name + "_output_scale_mul"))
        if len(node.input) >= 3:
            bias_shape = [1, -1] + [1] * (array.ndim - 2)
            kept.append(numpy_helper.from_array(np.array(bias_shape, np.int64), name + "_bias_shape"))
            out_nodes.append(helper.make_node("Reshape", [node.input[2], name + "_bias_shape"], [name + "_bias"],
                                              name=name + "_bias_reshape"))
            out_nodes.append(helper.make_node("Add", [scaled, name + "_bias"], [node.output[0]], name=name + "_bias_add"))
    return out_nodes, [init for init in inits if init.name not in used] + kept


def encoder_model():
    nodes, inits = quantized_dynamically(*float_encoder())
    return make_model(nodes,
                      [value("audio_signal", TensorProto.FLOAT, ["batch", FEATURES, "time"]),
                       value("length", TensorProto.INT64, ["batch"])],
                      [value("outputs", TensorProto.FLOAT, ["batch", D_MODEL, "frames"]),
                       value("encoded_lengths", TensorProto.INT64, ["batch"])], inits, check=False)


def decoder_joint_model():
    """The prediction network (embedding of the tokens and the blank, two
    LSTM layers) and the joint (both sides projected to 640, summed, ReLU,
    token and duration logits), one step per call."""
    g = GraphWriter(seed=123)
    h = PREDICTION
    embedded = g.node("Gather", [g.random((TOKENS + 1, h), 1.0), g.node("Cast", ["targets"], to=TensorProto.INT64)])
    x = g.node("Transpose", [embedded], perm=[1, 0, 2])  # [U, B, H]
    hidden_out, cell_out = [], []
    for layer in range(PREDICTION_LAYERS):
        def state(states):
            return g.node("Slice", [states, g.constant(np.array([layer], np.int64)),
                                    g.constant(np.array([layer + 1], np.int64)), g.constant(np.array([0], np.int64))])
        y, hidden, cell = g.node("LSTM", [x, g.random((1, 4 * h, h), 1 / np.sqrt(h)), g.random((1, 4 * h, h), 1 / np.sqrt(h)),
                                          g.random((1, 8 * h), 0.02), "", state("input_states_1"),
                                          state("input_states_2")], outputs=3, hidden_size=h)
        x = g.node("Squeeze", [y, g.constant(np.array([1], np.int64))])
        hidden_out.append(hidden)
        cell_out.append(cell)
    prediction = g.node("Transpose", [x], perm=[1, 0, 2])  # [B, U, H]
    encoder = g.node("Transpose", ["encoder_outputs"], perm=[0, 2, 1])  # [B, T, D]
    f = g.node("Add", [g.node("Unsqueeze", [g.linear(encoder, D_MODEL, h), g.constant(np.array([2], np.int64))]),
                       g.node("Unsqueeze", [g.linear(prediction, h, h), g.constant(np.array([1], np.int64))])])
    g.nodes.append(helper.make_node("MatMul", [g.node("Relu", [f]), g.weight((h, TOKENS + 1 + DURATIONS))],
                                    ["joint_logits"]))
    g.nodes.append(helper.make_node("Add", ["joint_logits", g.random((TOKENS + 1 + DURATIONS,), 0.02)], ["outputs"]))
    g.nodes.append(helper.make_node("Identity", ["target_length"], ["prednet_lengths"]))
    g.nodes.append(helper.make_node("Concat", hidden_out, ["output_states_1"], axis=0))
    g.nodes.append(helper.make_node("Concat", cell_out, ["output_states_2"], axis=0))
    states = [PREDICTION_LAYERS, 1, h]
    return make_model(g.nodes,
                      [value("encoder_outputs", TensorProto.FLOAT, [1, D_MODEL, 1]),
                       value("targets", TensorProto.INT32, [1, 1]), value("target_length", TensorProto.INT32, [1]),
                       value("input_states_1", TensorProto.FLOAT, states),
                       value("input_states_2", TensorProto.FLOAT, states)],
                      [value("outputs", TensorProto.FLOAT, [1, 1, 1, TOKENS + 1 + DURATIONS]),
                       value("prednet_lengths", TensorProto.INT32, [1]),
                       value("output_states_1", TensorProto.FLOAT, states),
                       value("output_states_2", TensorProto.FLOAT, states)], g.inits)


def vocabulary():
    """Word-start pieces and continuations of made-up words, then the blank."""
    rng = np.random.default_rng(124)
    letters = "abcdefghijklmnopqrstuvwxyz"
    lines = ["<unk> 0"]
    for i in range(1, TOKENS):
        piece = "".join(letters[c] for c in rng.integers(0, 26, 1 + i % 4)) + str(i)
        lines.append(("\u2581" if i % 3 else "") + piece + " %d" % i)
    lines.append("<blk> %d" % TOKENS)
    return "\n".join(lines) + "\n"


def main():
    folder = os.path.abspath(sys.argv[1])
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    with open(os.path.join(partial, "encoder-model.int8.onnx"), "wb") as f:
        f.write(encoder_model().SerializeToString())
    with open(os.path.join(partial, "decoder_joint-model.onnx"), "wb") as f:
        f.write(decoder_joint_model().SerializeToString())
    with open(os.path.join(partial, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write(vocabulary())
    with open(os.path.join(partial, "config.json"), "w") as f:
        json.dump({"model_type": "nemo-conformer-tdt", "features_size": FEATURES, "subsampling_factor": 8,
                   "max_tokens_per_step": 10}, f)
    shutil.rmtree(folder, ignore_errors=True)
    os.rename(partial, folder)


if __name__ == "__main__":
    main()

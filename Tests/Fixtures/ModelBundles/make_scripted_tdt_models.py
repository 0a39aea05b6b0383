#!/usr/bin/python3
"""Makes the scripted token-and-duration transducer models the decoder tests use.

usage: make_scripted_tdt_models.py OUTPUT_FOLDER

The joint network reads its answer out of the encoder frame it is given:
channels 0-2 hold (token id, probability, duration class) of slot A, channels
3-5 the same of slot B, which it answers instead whenever decoder_step[0] (the
token last fed to the prediction network) equals channel 0; channels 6-9 hold
four top-K ids and channels 10-13 their logits.

The prediction network counts its runs: h_out = h_in + 1, c_out = the target
token everywhere, and "decoder" = (target, h_in[0] + 1, 0, ...).

Bundles, each "<Name>.mlmodelc":
  Joint<H>            the joint network for hidden size H (1024, 512)
  Joint1024NoTopK     without the top-K outputs
  Joint1024IdsOnly    with "top_k_ids" only
  Joint1024ShortLogits  with four ids and three logits
  Joint1024TwoProb    "token_prob" of two elements
  Decoder<L>          the prediction network for L layers (1, 2)
  Decoder2Transposed  "decoder" as [1, 1, 640]
  Decoder2NoOutput    without "decoder"

A front end makes a sample array script the frames: the preprocessor pads the
240000-sample window to 188 frames of 1280 samples and lays them out as "mel"
[1, 1280, 188]; the encoder keeps the first H samples of every frame as
"encoder" [1, H, 188] and reports "encoder_length" = ceil(audio_length / 1280).
So channel c of frame f is sample f * 1280 + c.

Repositories/<version>/ hold each version's bundles under its own file names
with a vocabulary ("\u2581w<id>" for most ids below the blank, punctuation at
7883, 7952, 7948, continuation pieces at 20-29, Cyrillic at 30-39, Greek at
40-49): v3 (with Encoder and EncoderInt4), v2, tdtCtc110m (fused front end,
H 512, one layer) and tdtJa (Decoderv2, Jointerv2, vocab.json); the CTC
repository the 110M model borrows its head from is make_ctc_models.py's. FrontEnds/ holds
encoders without "encoder_length", without "encoder", and one that asks for an
input nobody provides.

Repositories/toneTokens/ is a v3 set for long synthetic audio: the preprocessor
measures the energy of eight tones (500 ... 1900 Hz, whole cycles in a 1280-sample
frame) in every frame, and the encoder writes, for the tone whose energy rises
most over the previous frame, its token (300 ... 305, 25, 7883) into both slots
of the frame, or the blank when no tone starts there. So each tone gives one
token at its onset frame.
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_model

WIDTH = 640


def joint_model(hidden, top_k="pair", probability_elements=1):
    nodes = [
        helper.make_node("Reshape", ["encoder_step", "flat_hidden"], ["enc"]),
        helper.make_node("Reshape", ["decoder_step", "flat_width"], ["dec"]),
        helper.make_node("Slice", ["enc", "i0", "i3"], ["slot_a"]),
        helper.make_node("Slice", ["enc", "i3", "i6"], ["slot_b"]),
        helper.make_node("Slice", ["enc", "i0", "i1"], ["a_token"]),
        helper.make_node("Slice", ["dec", "i0", "i1"], ["fed"]),
        helper.make_node("Equal", ["fed", "a_token"], ["use_b"]),
        helper.make_node("Where", ["use_b", "slot_b", "slot_a"], ["answer"]),
        helper.make_node("Slice", ["answer", "i0", "i1"], ["token_f"]),
        helper.make_node("Slice", ["answer", "i1", "i2"], ["prob_f"]),
        helper.make_node("Slice", ["answer", "i2", "i3"], ["duration_f"]),
        helper.make_node("Cast", ["token_f"], ["token_i"], to=TensorProto.INT32),
        helper.make_node("Cast", ["duration_f"], ["duration_i"], to=TensorProto.INT32),
        helper.make_node("Reshape", ["token_i", "one_shape"], ["token_id"]),
        helper.make_node("Reshape", ["duration_i", "one_shape"], ["duration"]),
    ]
    if probability_elements == 1:
        nodes.append(helper.make_node("Reshape", ["prob_f", "one_shape"], ["token_prob"]))
    else:
        nodes += [helper.make_node("Concat", ["prob_f", "prob_f"], ["prob_pair"], axis=0),
                  helper.make_node("Reshape", ["prob_pair", "pair_shape"], ["token_prob"])]
    outputs = [value("token_id", TensorProto.INT32, [1, 1, 1]),
               value("token_prob", TensorProto.FLOAT, [1, 1, probability_elements]),
               value("duration", TensorProto.INT32, [1, 1, 1])]
    if top_k in ("pair", "ids", "short"):
        nodes += [helper.make_node("Slice", ["enc", "i6", "i10"], ["ids_f"]),
                  helper.make_node("Cast", ["ids_f"], ["top_k_ids"], to=TensorProto.INT32)]
        outputs.append(value("top_k_ids", TensorProto.INT32, [4]))
    if top_k in ("pair", "short"):
        end = "i14" if top_k == "pair" else "i13"
        nodes.append(helper.make_node("Slice", ["enc", "i10", end], ["top_k_logits"]))
        outputs.append(value("top_k_logits", TensorProto.FLOAT, [4 if top_k == "pair" else 3]))
    inits = [ints("flat_hidden", [hidden]), ints("flat_width", [WIDTH]), ints("one_shape", [1, 1, 1]),
             ints("pair_shape", [1, 1, 2])] + [ints("i%d" % i, [i]) for i in (0, 1, 2, 3, 6, 10, 13, 14)]
    return make_model(nodes,
                      [value("encoder_step", TensorProto.FLOAT, [1, hidden, 1]),
                       value("decoder_step", TensorProto.FLOAT, [1, WIDTH, 1])],
                      outputs, inits)


def decoder_model(layers, layout="columns"):
    nodes = [
        helper.make_node("Cast", ["targets"], ["target_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["h_in", "one"], ["h_out"]),
        helper.make_node("Mul", ["c_in", "zero"], ["c_zero"]),
        helper.make_node("Reshape", ["target_f", "one_shape"], ["target_3d"]),
        helper.make_node("Add", ["c_zero", "target_3d"], ["c_out"]),
        helper.make_node("Reshape", ["target_f", "flat_one"], ["first"]),
        helper.make_node("Reshape", ["h_out", "flat_all"], ["h_flat"]),
        helper.make_node("Slice", ["h_flat", "i0", "i1"], ["second"]),
        helper.make_node("Concat", ["first", "second", "rest"], ["projection"], axis=0),
    ]
    state_shape = [layers, 1, WIDTH]
    outputs = [value("h_out", TensorProto.FLOAT, state_shape), value("c_out", TensorProto.FLOAT, state_shape)]
    if layout != "none":
        shape = [1, WIDTH, 1] if layout == "columns" else [1, 1, WIDTH]
        nodes.append(helper.make_node("Reshape", ["projection", "decoder_shape"], ["decoder"]))
        outputs.insert(0, value("decoder", TensorProto.FLOAT, shape))
    else:
        shape = [1, WIDTH, 1]
    inits = [numpy_helper.from_array(np.array(1.0, np.float32), "one"),
             numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
             numpy_helper.from_array(np.zeros(WIDTH - 2, np.float32), "rest"),
             ints("one_shape", [1, 1, 1]), ints("flat_one", [1]), ints("flat_all", [-1]), ints("i0", [0]),
             ints("i1", [1]), ints("decoder_shape", shape)]
    return make_model(nodes,
                      [value("targets", TensorProto.INT32, [1, 1]), value("target_length", TensorProto.INT32, [1]),
                       value("h_in", TensorProto.FLOAT, state_shape), value("c_in", TensorProto.FLOAT, state_shape)],
                      outputs, inits)


WINDOW = 240000
FRAME = 1280
FRAMES = 188


def preprocessor_model(fused_hidden=None):
    """The window laid out as frames; with `fused_hidden` it is the whole front end."""
    nodes = [
        helper.make_node("Pad", ["audio_signal", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frame_grid"], ["grid"]),
        helper.make_node("Transpose", ["grid"], ["columns"], perm=[1, 0]),
        helper.make_node("Reshape", ["columns", "mel_shape"], ["mel"]),
    ]
    inits = [ints("pads", [0, 0, 0, FRAMES * FRAME - WINDOW]), ints("frame_grid", [FRAMES, FRAME]),
             ints("mel_shape", [1, FRAME, FRAMES])]
    inputs = [value("audio_signal", TensorProto.FLOAT, [1, WINDOW]), value("audio_length", TensorProto.INT32, [1])]
    if fused_hidden is None:
        nodes.append(helper.make_node("Identity", ["audio_length"], ["mel_length"]))
        outputs = [value("mel", TensorProto.FLOAT, [1, FRAME, FRAMES]), value("mel_length", TensorProto.INT32, [1])]
        return make_model(nodes, inputs, outputs, inits)
    encoder_nodes, encoder_inits = encoder_nodes_for(fused_hidden, "mel", "audio_length")
    outputs = [value("encoder", TensorProto.FLOAT, [1, fused_hidden, FRAMES]),
               value("encoder_length", TensorProto.INT32, [1])]
    return make_model(nodes + encoder_nodes, inputs, outputs, inits + encoder_inits)


def encoder_nodes_for(hidden, mel, length, frames_output="encoder", length_output="encoder_length"):
    nodes = [
        helper.make_node("Slice", [mel, "channel_start", "channel_end", "channel_axis"], [frames_output]),
        helper.make_node("Cast", [length], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["length_f", "frame_minus_one"], ["rounded_up"]),
        helper.make_node("Div", ["rounded_up", "frame_size"], ["frames_f"]),
        helper.make_node("Cast", ["frames_f"], [length_output], to=TensorProto.INT32),
    ]
    inits = [ints("channel_start", [0]), ints("channel_end", [hidden]), ints("channel_axis", [1]),
             numpy_helper.from_array(np.array(FRAME - 1, np.float32), "frame_minus_one"),
             numpy_helper.from_array(np.array(FRAME, np.float32), "frame_size")]
    return nodes, inits


def encoder_model(hidden=1024, variant="normal"):
    nodes, inits = encoder_nodes_for(hidden, "mel", "mel_length",
                                     "encoder" if variant != "noframes" else "frames",
                                     "encoder_length" if variant != "nolength" else "frame_count")
    inputs = [value("mel", TensorProto.FLOAT, [1, FRAME, FRAMES]), value("mel_length", TensorProto.INT32, [1])]
    if variant == "extrainput":
        inputs.append(value("speaker_hint", TensorProto.FLOAT, [1]))
        nodes.append(helper.make_node("Identity", ["speaker_hint"], ["hint_echo"]))
    outputs = [value("encoder" if variant != "noframes" else "frames", TensorProto.FLOAT, [1, hidden, FRAMES]),
               value("encoder_length" if variant != "nolength" else "frame_count", TensorProto.INT32, [1])]
    if variant == "extrainput":
        outputs.append(value("hint_echo", TensorProto.FLOAT, [1]))
    return make_model(nodes, inputs, outputs, inits)


def vocabulary(blank):
    pieces = {}
    for token in range(blank):
        pieces[str(token)] = "\u2581w%d" % token
    for token in range(20, 30):
        pieces[str(token)] = "s%d" % token
    for index, token in enumerate(range(30, 40)):
        pieces[str(token)] = "\u2581" + "абвгдежзий"[index] * 2
    for index, token in enumerate(range(40, 50)):
        pieces[str(token)] = "\u2581" + "αβγδεζηθικ"[index] * 2
    for token, piece in ((7883, "."), (7952, ","), (7948, "?")):
        if token < blank:
            pieces[str(token)] = piece
    return pieces


def write_vocabulary(folder, name, blank):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        json.dump(vocabulary(blank), f, ensure_ascii=False, sort_keys=True)


TONES = (500, 700, 900, 1100, 1300, 1500, 1700, 1900)
# Six word-initial pieces, one continuation piece, one punctuation piece.
TONE_TOKENS = (300, 301, 302, 303, 304, 305, 25, 7883)
TONE_THRESHOLD = 1000.0


def tone_preprocessor_model():
    """Band energies of the eight tones in every 1280-sample frame: "mel" [1, 188, 8]."""
    n = np.arange(FRAME, dtype=np.float64)
    columns = []
    for frequency in TONES:
        columns.append(np.cos(2 * np.pi * frequency * n / 16000.0))
        columns.append(np.sin(2 * np.pi * frequency * n / 16000.0))
    basis = np.stack(columns, axis=1).astype(np.float32)
    nodes = [
        helper.make_node("Pad", ["audio_signal", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frame_grid"], ["grid"]),
        helper.make_node("MatMul", ["grid", "basis"], ["projections"]),
        helper.make_node("Mul", ["projections", "projections"], ["squares"]),
        helper.make_node("Reshape", ["squares", "pair_grid"], ["pairs"]),
        helper.make_node("ReduceSum", ["pairs", "pair_axis"], ["energies"], keepdims=0),
        helper.make_node("Reshape", ["energies", "mel_shape"], ["mel"]),
        helper.make_node("Identity", ["audio_length"], ["mel_length"]),
    ]
    inits = [ints("pads", [0, 0, 0, FRAMES * FRAME - WINDOW]), ints("frame_grid", [FRAMES, FRAME]),
             numpy_helper.from_array(basis, "basis"), ints("pair_grid", [FRAMES, len(TONES), 2]),
             ints("pair_axis", [2]), ints("mel_shape", [1, FRAMES, len(TONES)])]
    return make_model(nodes,
                      [value("audio_signal", TensorProto.FLOAT, [1, WINDOW]),
                       value("audio_length", TensorProto.INT32, [1])],
                      [value("mel", TensorProto.FLOAT, [1, FRAMES, len(TONES)]),
                       value("mel_length", TensorProto.INT32, [1])],
                      inits)


def tone_answer_nodes(loudness, frames, tokens, blank, threshold, slot_b="token"):
    """Nodes writing "encoder" [1, 1024, frames] from per-frame band levels `loudness` [frames, bands]: slot A is
    the token of the loudest band where it passes the threshold, else the blank; slot B repeats slot A ("token")
    or holds the blank ("blank")."""
    nodes = [
        helper.make_node("ReduceMax", [loudness], ["largest"], axes=[1], keepdims=1),
        helper.make_node("ArgMax", [loudness], ["band"], axis=1, keepdims=1),
        helper.make_node("Gather", ["token_table", "band"], ["band_token"], axis=0),
        helper.make_node("Greater", ["largest", "threshold"], ["sounding"]),
        helper.make_node("Where", ["sounding", "band_token", "blank"], ["token"]),
        helper.make_node("Mul", ["token", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "probability"], ["confidence"]),
        helper.make_node("Add", ["zeros", "one_class"], ["duration_class"]),
    ]
    second = "token"
    if slot_b == "blank":
        nodes.append(helper.make_node("Add", ["zeros", "blank"], ["blanks"]))
        second = "blanks"
    nodes += [
        helper.make_node("Concat", ["token", "confidence", "duration_class", second, "confidence", "duration_class"],
                         ["answers"], axis=1),
        helper.make_node("Pad", ["answers", "channel_pads"], ["channels"]),
        helper.make_node("Transpose", ["channels"], ["columns"], perm=[1, 0]),
        helper.make_node("Reshape", ["columns", "encoder_shape"], ["encoder"]),
    ]
    inits = [numpy_helper.from_array(np.array(tokens, np.float32), "token_table"),
             numpy_helper.from_array(np.array(threshold, np.float32), "threshold"),
             numpy_helper.from_array(np.array(float(blank), np.float32), "blank"),
             numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
             numpy_helper.from_array(np.array(0.9, np.float32), "probability"),
             numpy_helper.from_array(np.array(1.0, np.float32), "one_class"),
             ints("channel_pads", [0, 0, 0, 1024 - 6]), ints("encoder_shape", [1, 1024, frames])]
    return nodes, inits


def tone_encoder_model():
    """A token for the band whose energy rises most over the previous frame (blank below the threshold)."""
    bands = len(TONES)
    nodes = [
        helper.make_node("Reshape", ["mel", "band_grid"], ["energy"]),
        helper.make_node("Pad", ["energy", "shift_pads"], ["shifted"]),
        helper.make_node("Slice", ["shifted", "row_start", "row_end", "row_axis"], ["previous"]),
        helper.make_node("Sub", ["energy", "previous"], ["rise"]),
    ]
    answer_nodes, answer_inits = tone_answer_nodes("rise", FRAMES, TONE_TOKENS, 8192, TONE_THRESHOLD)
    nodes += answer_nodes
    length_nodes, length_inits = encoder_nodes_for(1024, "unused", "mel_length")
    nodes += length_nodes[1:]  # the frame count only
    inits = [ints("band_grid", [FRAMES, bands]), ints("shift_pads", [1, 0, 0, 0]), ints("row_start", [0]),
             ints("row_end", [FRAMES]), ints("row_axis", [0])] + answer_inits
    inits += [init for init in length_inits if init.name in ("frame_minus_one", "frame_size")]
    return make_model(nodes,
                      [value("mel", TensorProto.FLOAT, [1, FRAMES, bands]), value("mel_length", TensorProto.INT32, [1])],
                      [value("encoder", TensorProto.FLOAT, [1, 1024, FRAMES]),
                       value("encoder_length", TensorProto.INT32, [1])],
                      inits)


def write_repositories(root):
    repositories = os.path.join(root, "Repositories")
    shutil.rmtree(repositories, ignore_errors=True)

    v3 = os.path.join(repositories, "v3")
    write_model(v3, "Preprocessor", preprocessor_model())
    write_model(v3, "Encoder", encoder_model())
    write_model(v3, "EncoderInt4", encoder_model())
    write_model(v3, "Decoder", decoder_model(2))
    write_model(v3, "JointDecisionv3", joint_model(1024))
    write_vocabulary(v3, "parakeet_vocab.json", 8192)

    v2 = os.path.join(repositories, "v2")
    write_model(v2, "Preprocessor", preprocessor_model())
    write_model(v2, "Encoder", encoder_model())
    write_model(v2, "Decoder", decoder_model(2))
    write_model(v2, "JointDecision", joint_model(1024))
    write_vocabulary(v2, "parakeet_vocab.json", 1024)

    small = os.path.join(repositories, "tdtCtc110m")
    write_model(small, "Preprocessor", preprocessor_model(fused_hidden=512))
    write_model(small, "Decoder", decoder_model(1))
    write_model(small, "JointDecision", joint_model(512))
    write_vocabulary(small, "parakeet_vocab.json", 1024)

    ja = os.path.join(repositories, "tdtJa")
    write_model(ja, "Preprocessor", preprocessor_model())
    write_model(ja, "Encoder", encoder_model())
    write_model(ja, "Decoderv2", decoder_model(2))
    write_model(ja, "Jointerv2", joint_model(1024))
    write_vocabulary(ja, "vocab.json", 3072)

    tones = os.path.join(repositories, "toneTokens")
    write_model(tones, "Preprocessor", tone_preprocessor_model())
    write_model(tones, "Encoder", tone_encoder_model())
    write_model(tones, "EncoderInt4", tone_encoder_model())
    write_model(tones, "Decoder", decoder_model(2))
    write_model(tones, "JointDecisionv3", joint_model(1024))
    write_vocabulary(tones, "parakeet_vocab.json", 8192)

    front_ends = os.path.join(root, "FrontEnds")
    write_model(front_ends, "EncoderNoLength", encoder_model(variant="nolength"))
    write_model(front_ends, "EncoderNoFrames", encoder_model(variant="noframes"))
    write_model(front_ends, "EncoderExtraInput", encoder_model(variant="extrainput"))


def main():
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    for hidden in (1024, 512):
        write_model(root, "Joint%d" % hidden, joint_model(hidden))
    write_model(root, "Joint1024NoTopK", joint_model(1024, top_k="none"))
    write_model(root, "Joint1024IdsOnly", joint_model(1024, top_k="ids"))
    write_model(root, "Joint1024ShortLogits", joint_model(1024, top_k="short"))
    write_model(root, "Joint1024TwoProb", joint_model(1024, probability_elements=2))
    for layers in (1, 2):
        write_model(root, "Decoder%d" % layers, decoder_model(layers))
    write_model(root, "Decoder2Transposed", decoder_model(2, "rows"))
    write_model(root, "Decoder2NoOutput", decoder_model(2, "none"))
    write_repositories(root)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the CTC model repositories of context biasing that the tests serve from their hub.

usage: make_ctc_models.py OUTPUT_FOLDER

Repositories/ctc110m/ and Repositories/ctc06b/ hold each repository's files:
  MelSpectrogram.mlmodelc  "audio" [1, 240000] float and "audio_length" [1] int32 in;
                           "melspectrogram_features" [1, 4, 188] (the first four samples of
                           every 1280-sample frame) and "mel_length" [1] = ceil(audio_length / 1280) out
  AudioEncoder.mlmodelc    "melspectrogram_features", "mel_length" [1] int32 and "input_1"
                           [1, 1, 1, 1] float16 in; "ctc_head_raw_output" [1, 188, 18] out
                           (fixed weights over the four channels, times input_1)
  vocab.json               the 17 pieces below by decimal id; the blank is class 17
  tokenizer.json           a byte-pair description of the same pieces with three merges
and the 110M repository also CtcHead.mlmodelc (y = x, four floats), which the
recognizer's 110M transducer borrows.

Variants/ holds folders that loading in place must refuse or repair:
  missingEncoder/  the front end and the vocabulary, no AudioEncoder.mlmodelc
  uncompiled/      both bundles, the encoder without "coremldata.bin" (a sound graph)
  garbage/         both bundles, the encoder without "coremldata.bin" and with a graph of garbage
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_model

WINDOW = 240000
FRAME = 1280
FRAMES = 188
CHANNELS = 4
BOUNDARY = "\u2581"
PIECES = ["<unk>", BOUNDARY] + list("abcdefghijkl") + ["ab", BOUNDARY + "c", "abc"]
MERGES = ["a b", BOUNDARY + " c", "ab c"]
CLASSES = len(PIECES) + 1  # the blank last


def mel_model():
    nodes = [
        helper.make_node("Pad", ["audio", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frame_grid"], ["grid"]),
        helper.make_node("Slice", ["grid", "start", "channels", "axis"], ["heads"]),
        helper.make_node("Transpose", ["heads"], ["columns"], perm=[1, 0]),
        helper.make_node("Reshape", ["columns", "mel_shape"], ["melspectrogram_features"]),
        helper.make_node("Cast", ["audio_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["length_f", "frame_minus_one"], ["rounded_up"]),
        helper.make_node("Div", ["rounded_up", "frame_size"], ["frames_f"]),
        helper.make_node("Floor", ["frames_f"], ["frames_whole"]),
        helper.make_node("Cast", ["frames_whole"], ["mel_length"], to=TensorProto.INT32),
    ]
    inits = [ints("pads", [0, 0, 0, FRAMES * FRAME - WINDOW]), ints("frame_grid", [FRAMES, FRAME]),
             ints("start", [0]), ints("channels", [CHANNELS]), ints("axis", [1]),
             ints("mel_shape", [1, CHANNELS, FRAMES]),
             numpy_helper.from_array(np.array(FRAME - 1, np.float32), "frame_minus_one"),
             numpy_helper.from_array(np.array(FRAME, np.float32), "frame_size")]
    return make_model(nodes,
                      [value("audio", TensorProto.FLOAT, [1, WINDOW]), value("audio_length", TensorProto.INT32, [1])],
                      [value("melspectrogram_features", TensorProto.FLOAT, [1, CHANNELS, FRAMES]),
                       value("mel_length", TensorProto.INT32, [1])],
                      inits)


def encoder_model():
    weights = (np.arange(CHANNELS * CLASSES, dtype=np.float32).reshape(CHANNELS, CLASSES) % 7) / 7.0
    nodes = [
        helper.make_node("Transpose", ["melspectrogram_features"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "weights"], ["logits"]),
        helper.make_node("Cast", ["input_1"], ["scale_4d"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["scale_4d", "scalar_shape"], ["scale"]),
        helper.make_node("Mul", ["logits", "scale"], ["ctc_head_raw_output"]),
    ]
    inits = [numpy_helper.from_array(weights, "weights"), ints("scalar_shape", [1])]
    return make_model(nodes,
                      [value("melspectrogram_features", TensorProto.FLOAT, [1, CHANNELS, FRAMES]),
                       value("mel_length", TensorProto.INT32, [1]),
                       value("input_1", TensorProto.FLOAT16, [1, 1, 1, 1])],
                      [value("ctc_head_raw_output", TensorProto.FLOAT, [1, FRAMES, CLASSES])],
                      inits)


def identity_model():
    nodes = [helper.make_node("Identity", ["x"], ["y"])]
    return make_model(nodes, [value("x", TensorProto.FLOAT, [1, 4])], [value("y", TensorProto.FLOAT, [1, 4])], [])


def write_text_files(folder):
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump({str(i): piece for i, piece in enumerate(PIECES)}, f, ensure_ascii=False, sort_keys=True)
    description = {
        "version": "1.0",
        "added_tokens": [{"id": 0, "content": "<unk>", "special": True}],
        "model": {"type": "BPE", "unk_token": "<unk>",
                  "vocab": {piece: i for i, piece in enumerate(PIECES)}, "merges": MERGES},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(description, f, ensure_ascii=False, indent=1)


def write_repository(folder, with_head=False):
    os.makedirs(folder)
    write_model(folder, "MelSpectrogram", mel_model())
    write_model(folder, "AudioEncoder", encoder_model())
    if with_head:
        write_model(folder, "CtcHead", identity_model())
    write_text_files(folder)


def main():
    root = sys.argv[1]
    for name in ("Repositories", "Variants"):
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    write_repository(os.path.join(root, "Repositories", "ctc110m"), with_head=True)
    write_repository(os.path.join(root, "Repositories", "ctc06b"))

    variants = os.path.join(root, "Variants")
    missing = os.path.join(variants, "missingEncoder")
    write_repository(missing)
    shutil.rmtree(os.path.join(missing, "AudioEncoder.mlmodelc"))
    uncompiled = os.path.join(variants, "uncompiled")
    write_repository(uncompiled)
    os.remove(os.path.join(uncompiled, "AudioEncoder.mlmodelc", "coremldata.bin"))
    garbage = os.path.join(variants, "garbage")
    write_repository(garbage)
    encoder = os.path.join(garbage, "AudioEncoder.mlmodelc")
    os.remove(os.path.join(encoder, "coremldata.bin"))
    with open(os.path.join(encoder, "model.onnx"), "wb") as f:
        f.write(b"\xff\x00 this is no graph \x07" * 8)


if __name__ == "__main__":
    main()

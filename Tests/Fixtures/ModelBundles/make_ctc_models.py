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

Scripted/<pair>/ holds model pairs (MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc)
whose output a test spells with the audio: the level (mean) of each 1280-sample
frame picks the winning class, so constant stretches of samples write any token
sequence. The front end pads "audio" to 240640 samples and gives
"melspectrogram_features" [1, 2, 188]: channel 0 the frame levels, channel 1 the
sum of |samples| at or past "audio_length" (what lies beyond the real samples),
and "mel_length" = ceil(audio_length / 1280). The encoder gives
"ctc_head_raw_output" [1, 188, 16]: logit -4 (level - v)^2 for the classes
v = 0 ... 14, and for the probe class 15 the logit mel_length + leak - 1000, so
log p(15) - log p(winner) at a frame of whole level reveals the "mel_length" the
encoder was given plus the leak. Every logit is multiplied by "input_1".
  standard          the pair above
  audioRank1        "audio" is [240000]
  audioFloat16      "audio" is Float16 [1, 240000]
  noMelLength       the front end has no "mel_length" output
  features4d        features [1, 2, 50, 188] (the encoder averages the third dimension)
  melLengthZero     "mel_length" is 0
  melLengthShort    "mel_length" is ceil(audio_length / 1280) - 30 (below 1 for the tail
                    chunk of 240001 samples)
  noFeatures        the features are called "features"
  outputRank4       the logits as [1, 16, 1, 188]
  onlyCtcHeadOutput the logits as "ctc_head_output"
  bothOutputs       "ctc_head_raw_output" and, negated, "ctc_head_output"
  float16Padded     Float16 logits laid out with row stride 24 (declared in metadata.json)
  outputRank2       "ctc_head_raw_output" is the levels [1, 188]
  noCtcOutput       the logits as "encoder_output"
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_bundle, write_model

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


SCRIPTED_CLASSES = 16  # classes 0 ... 14 chosen by the frame level, 15 the probe
PROBE_OFFSET = 1000.0


def scripted_mel_model(audio_shape=(1, WINDOW), audio_type=TensorProto.FLOAT, mel_length="ceil",
                       features_name="melspectrogram_features", depth=None):
    """The front end of the scripted pair (see the module text)."""
    nodes = []
    audio = "audio"
    if audio_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", ["audio"], ["audio_float"], to=TensorProto.FLOAT))
        audio = "audio_float"
    nodes += [
        helper.make_node("Reshape", [audio, "flat_shape"], ["flat"]),
        helper.make_node("Pad", ["flat", "pads"], ["padded"]),
        helper.make_node("Reshape", ["padded", "frame_grid"], ["grid"]),
        helper.make_node("ReduceMean", ["grid"], ["levels"], axes=[1], keepdims=0),
        helper.make_node("Cast", ["audio_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Range", ["zero", "window", "one"], ["positions"]),
        helper.make_node("GreaterOrEqual", ["positions", "length_f"], ["past"]),
        helper.make_node("Cast", ["past"], ["past_f"], to=TensorProto.FLOAT),
        helper.make_node("Abs", ["flat"], ["magnitudes"]),
        helper.make_node("Mul", ["magnitudes", "past_f"], ["beyond"]),
        helper.make_node("ReduceSum", ["beyond"], ["leak"], keepdims=1),
        helper.make_node("Expand", ["leak", "frame_count"], ["leaks"]),
        helper.make_node("Concat", ["levels", "leaks"], ["channels"], axis=0),
    ]
    features_shape = [1, 2, FRAMES] if depth is None else [1, 2, depth, FRAMES]
    if depth is None:
        nodes.append(helper.make_node("Reshape", ["channels", "features_shape"], [features_name]))
    else:
        nodes += [helper.make_node("Reshape", ["channels", "deep_shape"], ["shallow"]),
                  helper.make_node("Expand", ["shallow", "features_shape"], [features_name])]
    inits = [ints("flat_shape", [WINDOW]), ints("pads", [0, FRAMES * FRAME - WINDOW]),
             ints("frame_grid", [FRAMES, FRAME]), ints("frame_count", [FRAMES]),
             ints("features_shape", features_shape), ints("deep_shape", [1, 2, 1, FRAMES]),
             numpy_helper.from_array(np.array(0, np.float32), "zero"),
             numpy_helper.from_array(np.array(WINDOW, np.float32), "window"),
             numpy_helper.from_array(np.array(1, np.float32), "one")]
    outputs = [value(features_name, TensorProto.FLOAT, features_shape)]
    if mel_length in ("ceil", "short"):
        shortfall = 30 if mel_length == "short" else 0
        nodes += [helper.make_node("Add", ["length_f", "frame_minus_one"], ["rounded_up"]),
                  helper.make_node("Div", ["rounded_up", "frame_size"], ["frames_f"]),
                  helper.make_node("Floor", ["frames_f"], ["frames_whole"]),
                  helper.make_node("Sub", ["frames_whole", "shortfall"], ["frames_reported"]),
                  helper.make_node("Cast", ["frames_reported"], ["mel_length"], to=TensorProto.INT32)]
        inits += [numpy_helper.from_array(np.array(FRAME - 1, np.float32), "frame_minus_one"),
                  numpy_helper.from_array(np.array(FRAME, np.float32), "frame_size"),
                  numpy_helper.from_array(np.array(shortfall, np.float32), "shortfall")]
    elif mel_length == "zero":
        nodes.append(helper.make_node("Identity", ["no_frames"], ["mel_length"]))
        inits.append(numpy_helper.from_array(np.array([0], np.int32), "no_frames"))
    if mel_length is not None:
        outputs.append(value("mel_length", TensorProto.INT32, [1]))
    return make_model(nodes, [value("audio", audio_type, list(audio_shape)), value("audio_length", TensorProto.INT32, [1])],
                      outputs, inits)


def scripted_encoder_model(output="rank3", depth=None):
    """The encoder of the scripted pair (see the module text)."""
    features_shape = [1, 2, FRAMES] if depth is None else [1, 2, depth, FRAMES]
    features = "melspectrogram_features"
    nodes = []
    if depth is not None:
        nodes.append(helper.make_node("ReduceMean", [features], ["flat_features"], axes=[2], keepdims=0))
        features = "flat_features"
    nodes += [
        helper.make_node("Gather", [features, "channel_level"], ["levels"], axis=1),
        helper.make_node("Gather", [features, "channel_leak"], ["leaks"], axis=1),
        helper.make_node("Unsqueeze", ["levels", "last_axis"], ["level_column"]),
        helper.make_node("Sub", ["level_column", "classes"], ["distance"]),
        helper.make_node("Mul", ["distance", "distance"], ["squared"]),
        helper.make_node("Mul", ["squared", "sharpness"], ["class_logits"]),
        helper.make_node("Cast", ["mel_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["leaks", "length_f"], ["probe_raw"]),
        helper.make_node("Sub", ["probe_raw", "probe_offset"], ["probe"]),
        helper.make_node("Unsqueeze", ["probe", "last_axis"], ["probe_column"]),
        helper.make_node("Concat", ["class_logits", "probe_column"], ["unscaled"], axis=2),
        helper.make_node("Cast", ["input_1"], ["scale_4d"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["scale_4d", "scalar_shape"], ["scale"]),
        helper.make_node("Mul", ["unscaled", "scale"], ["logits"]),
    ]
    inits = [ints("channel_level", 0), ints("channel_leak", 1), ints("last_axis", [2]),
             numpy_helper.from_array(np.arange(SCRIPTED_CLASSES - 1, dtype=np.float32), "classes"),
             numpy_helper.from_array(np.array(-4.0, np.float32), "sharpness"),
             numpy_helper.from_array(np.array(PROBE_OFFSET, np.float32), "probe_offset"),
             ints("scalar_shape", [1])]
    shape3 = [1, FRAMES, SCRIPTED_CLASSES]
    metadata = None
    if output == "rank3":
        nodes.append(helper.make_node("Identity", ["logits"], ["ctc_head_raw_output"]))
        outputs = [value("ctc_head_raw_output", TensorProto.FLOAT, shape3)]
    elif output == "rank4":
        nodes += [helper.make_node("Transpose", ["logits"], ["by_class"], perm=[0, 2, 1]),
                  helper.make_node("Unsqueeze", ["by_class", "third_axis"], ["ctc_head_raw_output"])]
        inits.append(ints("third_axis", [2]))
        outputs = [value("ctc_head_raw_output", TensorProto.FLOAT, [1, SCRIPTED_CLASSES, 1, FRAMES])]
    elif output == "head":
        nodes.append(helper.make_node("Identity", ["logits"], ["ctc_head_output"]))
        outputs = [value("ctc_head_output", TensorProto.FLOAT, shape3)]
    elif output == "both":
        nodes += [helper.make_node("Identity", ["logits"], ["ctc_head_raw_output"]),
                  helper.make_node("Neg", ["logits"], ["ctc_head_output"])]
        outputs = [value("ctc_head_raw_output", TensorProto.FLOAT, shape3),
                   value("ctc_head_output", TensorProto.FLOAT, shape3)]
    elif output == "float16Padded":
        nodes.append(helper.make_node("Cast", ["logits"], ["ctc_head_raw_output"], to=TensorProto.FLOAT16))
        outputs = [value("ctc_head_raw_output", TensorProto.FLOAT16, shape3)]
        metadata = {"outputs": [{"name": "ctc_head_raw_output", "dataType": "Float16", "shape": shape3,
                                 "strides": [FRAMES * 24, 24, 1]}]}
    elif output == "rank2":
        nodes.append(helper.make_node("Identity", ["levels"], ["ctc_head_raw_output"]))
        outputs = [value("ctc_head_raw_output", TensorProto.FLOAT, [1, FRAMES])]
    else:
        nodes.append(helper.make_node("Identity", ["logits"], ["encoder_output"]))
        outputs = [value("encoder_output", TensorProto.FLOAT, shape3)]
    model = make_model(nodes,
                       [value("melspectrogram_features", TensorProto.FLOAT, features_shape),
                        value("mel_length", TensorProto.INT32, [1]),
                        value("input_1", TensorProto.FLOAT16, [1, 1, 1, 1])],
                       outputs, inits)
    return model, metadata


def write_scripted_pair(folder, mel=None, encoder=None):
    os.makedirs(folder)
    write_model(folder, "MelSpectrogram", mel or scripted_mel_model())
    model, metadata = encoder or scripted_encoder_model()
    write_bundle(os.path.join(folder, "AudioEncoder.mlmodelc"), model.SerializeToString(), metadata)


def write_scripted_pairs(root):
    pairs = {
        "standard": {},
        "audioRank1": {"mel": scripted_mel_model(audio_shape=(WINDOW,))},
        "audioFloat16": {"mel": scripted_mel_model(audio_type=TensorProto.FLOAT16)},
        "noMelLength": {"mel": scripted_mel_model(mel_length=None)},
        "features4d": {"mel": scripted_mel_model(depth=50), "encoder": scripted_encoder_model(depth=50)},
        "melLengthZero": {"mel": scripted_mel_model(mel_length="zero")},
        "melLengthShort": {"mel": scripted_mel_model(mel_length="short")},
        "noFeatures": {"mel": scripted_mel_model(features_name="features")},
        "outputRank4": {"encoder": scripted_encoder_model(output="rank4")},
        "onlyCtcHeadOutput": {"encoder": scripted_encoder_model(output="head")},
        "bothOutputs": {"encoder": scripted_encoder_model(output="both")},
        "float16Padded": {"encoder": scripted_encoder_model(output="float16Padded")},
        "outputRank2": {"encoder": scripted_encoder_model(output="rank2")},
        "noCtcOutput": {"encoder": scripted_encoder_model(output="none")},
    }
    for name, parts in pairs.items():
        write_scripted_pair(os.path.join(root, name), **parts)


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
    for name in ("Repositories", "Variants", "Scripted"):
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
    write_scripted_pairs(os.path.join(root, "Scripted"))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the Kokoro stage model sets as the hub repository holds them.

usage: make_kokoro_models.py OUTPUT_FOLDER

kokoro-82m-coreml/ANE, ANE-zh and ANE-ja each hold the seven stage bundles, a
vocab.json ("a" 10, "b" 20, "c" 5, " " 3, "ə" 40; boundary id 0) and two voice
packs (English at the folder's top, the others below "voices/"). Every float
input the synthesis chain hands over as Float16 is declared so in the bundle's
metadata.json; the graphs compute in float32. With T ids, S = mean(style_s)
and B = mean(style_timbre):
  albert      "input_ids", "attention_mask" int32 [1, T] -> "bert_dur" [1, T] = ids
  postAlbert  + "style_s" [1, 128], "speed" [1] -> "duration" [1, T] = id * speed / 10,
              "d" and "t_en" = "bert_dur"
  alignment   "pred_dur" int32 [1, D], "d", "t_en" -> "en" and "asr" [1, F] with
              F = sum of "pred_dur": mean(d) and mean(t_en) in every frame
  prosody     "en", "style_s" -> "F0" = en + S, "N" = en - S
  noise       "F0_curve" float32, "style_timbre" float32 -> "x_source_0" = F0 + B,
              "x_source_1" = F0 - B
  vocoder     "asr", "F0_curve", "N_pred", "x_source_0", "x_source_1", "style_timbre"
              -> "x_pre" = their sum + B
  tail        "x_pre" float32 -> "audio" [1, 600 F], each frame's value 600 times

Voice pack v of a folder: value i of the 130560 is (i mod 256) / 256 + v, so a
row's style means reveal the voice. Variants/ holds single bundles changed for
the chain's error paths:
  noXPre.mlmodelc          a vocoder whose output is called "x_other"
  float16XPre.mlmodelc     a vocoder whose "x_pre" comes back as Float16
  paddedBertDur.mlmodelc   an albert whose "bert_dur" comes back as Float16 with
                           its rows padded to 600 values (T at most 600)
  speedPairPostAlbert.mlmodelc  a postAlbert declaring "speed" as [2], so every call fails
  slowVocoder.mlmodelc     a vocoder that also runs 8 products of 1024 x 1024 matrices (a
                           few hundred milliseconds) whose result it adds as zero
ANE-zh also holds g2pw/ (a small bundle and its two text files) and assets/
(the five Mandarin dictionary and Jieba files); the repository root holds a
small us_lexicon_cache.json. voice-valid.bin holds 522240 bytes (value i = i as float32), voice-short.bin
four bytes fewer.
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, tiny_graph, value, write_bundle  # noqa: E402

FLOAT = TensorProto.FLOAT
INT32 = TensorProto.INT32
VOCABULARY = {"a": 10, "b": 20, "c": 5, " ": 3, "\u0259": 40}
SAMPLES_PER_FRAME = 600
SLOW_SIDE = 1024
SLOW_PRODUCTS = 8
PACK_VALUES = 510 * 256
MANDARIN_ASSETS = ["pinyin_phrases.bin", "pinyin_single.bin", "jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                   "jieba_hmm_emit.bin"]
VARIANT_VOICES = {"ANE": ["af_heart.bin", "af_bella.bin"],
                  "ANE-zh": ["voices/zf_001.bin", "voices/zf_002.bin"],
                  "ANE-ja": ["voices/jf_alpha.bin", "voices/jf_beta.bin"]}


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype), name)


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, **attributes)


def half_inputs(*names):
    return [{"name": name, "dataType": "Float16"} for name in names]


def albert():
    nodes = [node("Cast", ["input_ids"], ["ids"], to=FLOAT), node("Cast", ["attention_mask"], ["mask"], to=FLOAT),
             node("Mul", ["ids", "mask"], ["bert_dur"])]
    return make_model(nodes, [value("input_ids", INT32, [1, "T"]), value("attention_mask", INT32, [1, "T"])],
                      [value("bert_dur", FLOAT, [1, "T"])], [], name="albert")


def post_albert(speed_shape=1):
    nodes = [node("Cast", ["input_ids"], ["ids"], to=FLOAT), node("Mul", ["ids", "speed"], ["scaled"]),
             node("Div", ["scaled", "ten"], ["duration"]), node("Identity", ["bert_dur"], ["d"]),
             node("Identity", ["bert_dur"], ["t_en"])]
    inputs = [value("bert_dur", FLOAT, [1, "T"]), value("input_ids", INT32, [1, "T"]),
              value("style_s", FLOAT, [1, 128]), value("speed", FLOAT, [speed_shape]),
              value("attention_mask", INT32, [1, "T"])]
    outputs = [value("duration", FLOAT, [1, "T"]), value("d", FLOAT, [1, "T"]), value("t_en", FLOAT, [1, "T"])]
    return make_model(nodes, inputs, outputs, [const("ten", [10.0])], name="post_albert"), \
        {"inputs": half_inputs("bert_dur", "style_s", "speed")}


def alignment():
    nodes = [node("Cast", ["pred_dur"], ["durations"], to=TensorProto.INT64),
             node("ReduceSum", ["durations", "second_axis"], ["frames"], keepdims=0),
             node("Concat", ["one", "frames"], ["frame_shape"], axis=0),
             node("ConstantOfShape", ["frame_shape"], ["ones"], value=helper.make_tensor("v", FLOAT, [1], [1.0])),
             node("ReduceMean", ["d"], ["d_mean"], keepdims=1), node("ReduceMean", ["t_en"], ["t_mean"], keepdims=1),
             node("Mul", ["ones", "d_mean"], ["en"]), node("Mul", ["ones", "t_mean"], ["asr"])]
    inputs = [value("pred_dur", INT32, [1, "D"]), value("d", FLOAT, [1, "T"]), value("t_en", FLOAT, [1, "T"])]
    outputs = [value("en", FLOAT, [1, "F"]), value("asr", FLOAT, [1, "F"])]
    inits = [const("second_axis", [1], np.int64), const("one", [1], np.int64)]
    return make_model(nodes, inputs, outputs, inits, name="alignment"), {"inputs": half_inputs("d", "t_en")}


def prosody():
    nodes = [node("ReduceMean", ["style_s"], ["s_mean"], keepdims=1), node("Add", ["en", "s_mean"], ["F0"]),
             node("Sub", ["en", "s_mean"], ["N"])]
    inputs = [value("en", FLOAT, [1, "F"]), value("style_s", FLOAT, [1, 128])]
    outputs = [value("F0", FLOAT, [1, "F"]), value("N", FLOAT, [1, "F"])]
    return make_model(nodes, inputs, outputs, [], name="prosody"), {"inputs": half_inputs("en", "style_s")}


def noise():
    nodes = [node("ReduceMean", ["style_timbre"], ["b_mean"], keepdims=1),
             node("Add", ["F0_curve", "b_mean"], ["x_source_0"]), node("Sub", ["F0_curve", "b_mean"], ["x_source_1"])]
    inputs = [value("F0_curve", FLOAT, [1, "F"]), value("style_timbre", FLOAT, [1, 128])]
    outputs = [value("x_source_0", FLOAT, [1, "F"]), value("x_source_1", FLOAT, [1, "F"])]
    return make_model(nodes, inputs, outputs, [], name="noise"), None


def vocoder(output_name="x_pre", output_type=None, slow_products=0):
    nodes = [node("ReduceMean", ["style_timbre"], ["b_mean"], keepdims=1),
             node("Add", ["asr", "F0_curve"], ["sum_1"]), node("Add", ["sum_1", "N_pred"], ["sum_2"]),
             node("Add", ["sum_2", "x_source_0"], ["sum_3"]), node("Add", ["sum_3", "x_source_1"], ["sum_4"]),
             node("Add", ["sum_4", "b_mean"], [output_name])]
    inits = []
    if slow_products:
        # A chain of large products that depends on an input (so nothing folds it at load time) and adds zero.
        side = np.full((SLOW_SIDE, SLOW_SIDE), 1.0 / SLOW_SIDE, np.float32)
        inits = [const("side", side), const("zero", [0.0])]
        nodes[-1:] = [node("Mul", ["b_mean", "zero"], ["nothing"]), node("Add", ["side", "nothing"], ["product_0"])]
        for i in range(slow_products):
            nodes.append(node("MatMul", [f"product_{i}", "side"], [f"product_{i + 1}"]))
        nodes += [node("ReduceMean", [f"product_{slow_products}"], ["slow_mean"], keepdims=0),
                  node("Mul", ["slow_mean", "zero"], ["slow_zero"]), node("Add", ["sum_4", "slow_zero"], ["sum_5"]),
                  node("Add", ["sum_5", "b_mean"], [output_name])]
    names = ["asr", "F0_curve", "N_pred", "x_source_0", "x_source_1"]
    inputs = [value(name, FLOAT, [1, "F"]) for name in names] + [value("style_timbre", FLOAT, [1, 128])]
    metadata = {"inputs": half_inputs(*names, "style_timbre")}
    if output_type:
        metadata["outputs"] = [{"name": output_name, "dataType": output_type}]
    return make_model(nodes, inputs, [value(output_name, FLOAT, [1, "F"])], inits, name="vocoder"), metadata


def tail():
    nodes = [node("Unsqueeze", ["x_pre", "last_axis"], ["column"]),
             node("Expand", ["column", "frame_samples"], ["frames"]),
             node("Reshape", ["frames", "flat"], ["audio"])]
    inits = [const("last_axis", [2], np.int64), const("frame_samples", [1, 1, SAMPLES_PER_FRAME], np.int64),
             const("flat", [1, -1], np.int64)]
    return make_model(nodes, [value("x_pre", FLOAT, [1, "F"])], [value("audio", FLOAT, [1, "S"])], inits,
                      name="tail"), None


STAGES = [("KokoroAlbert", lambda: (albert(), None)), ("KokoroPostAlbert", post_albert),
          ("KokoroAlignment", alignment), ("KokoroProsody", prosody), ("KokoroNoise_v2", noise),
          ("KokoroVocoder", vocoder), ("KokoroTail", tail)]


def write(folder, name, model_and_metadata):
    model, metadata = model_and_metadata
    write_bundle(os.path.join(folder, name + ".mlmodelc"), model.SerializeToString(), metadata)


def voice_pack(offset):
    values = (np.arange(PACK_VALUES) % 256).astype(np.float32) / 256 + np.float32(offset)
    return values.astype("<f4").tobytes()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    output = sys.argv[1]
    repository = os.path.join(output, "kokoro-82m-coreml")
    for folder_name, voices in VARIANT_VOICES.items():
        folder = os.path.join(repository, folder_name)
        for name, make in STAGES:
            write(folder, name, make())
        write_file(os.path.join(folder, "vocab.json"),
                   json.dumps(VOCABULARY, ensure_ascii=False, sort_keys=True).encode("utf-8"))
        for index, voice in enumerate(voices):
            write_file(os.path.join(folder, voice), voice_pack(index))
    g2pw = os.path.join(repository, "ANE-zh", "g2pw")
    write_bundle(os.path.join(g2pw, "g2pw.mlmodelc"), tiny_graph())
    write_file(os.path.join(g2pw, "vocab.txt"), "[PAD]\n[UNK]\n".encode())
    write_file(os.path.join(g2pw, "POLYPHONIC_CHARS.txt"), "\u884c\txing2\n".encode())
    for asset in MANDARIN_ASSETS:
        write_file(os.path.join(repository, "ANE-zh", "assets", asset), asset.encode())
    write_file(os.path.join(repository, "us_lexicon_cache.json"), json.dumps({"lower": {"a": ["\u0259"]}, "caseSensitive": {}}).encode())
    variants = os.path.join(output, "Variants")
    write(variants, "noXPre", vocoder("x_other"))
    write(variants, "float16XPre", vocoder("x_pre", "Float16"))
    padded = {"outputs": [{"name": "bert_dur", "dataType": "Float16", "strides": [600, 1]}]}
    write(variants, "paddedBertDur", (albert(), padded))
    speed_pair, speed_metadata = post_albert(2)
    write(variants, "speedPairPostAlbert", (speed_pair, speed_metadata))
    write(variants, "slowVocoder", vocoder(slow_products=SLOW_PRODUCTS))
    write_file(os.path.join(output, "voice-valid.bin"), np.arange(PACK_VALUES, dtype="<f4").tobytes())
    write_file(os.path.join(output, "voice-short.bin"), np.arange(PACK_VALUES - 1, dtype="<f4").tobytes())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the g2pW polyphone model folder and its variants.

usage: make_g2pw_model.py OUTPUT_FOLDER

g2pw/ is the folder as the hub repository holds it:
  vocab.txt             [PAD] [UNK] [CLS] [SEP], then one character a line (ids 4 on)
  POLYPHONIC_CHARS.txt  the readings of 行, 长, 了 and 得, two each
  g2pw.mlmodelc         "input_ids", "attention_mask", "token_type_ids" int32 [1, 512] and
                        "target_position" int32 [1] -> "logits" float32 [labels]: the row of
                        a constant score table picked by the target's token id, so each
                        character picks a known label (行 ㄏㄤˊ, 长 ㄓㄤˇ, 了 ㄌㄧㄠˇ, 得 ㄉㄜˊ;
                        every other id scores 0 everywhere)
Variants/<name>.mlmodelc:
  float16Padded         "logits" come back as Float16 with a stride of 2
  tiedScores            every character's two labels score the same
  noLogits              the output is called "scores"
  pairTarget            "target_position" is declared [2], so every prediction fails
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle  # noqa: E402

LENGTH = 512
SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
CHARACTERS = ["行", "长", "了", "得", "你", "好", "银", "北", "京", "儿"]
READINGS = [("行", "ㄒㄧㄥˊ"), ("行", "ㄏㄤˊ"), ("长", "ㄔㄤˊ"), ("长", "ㄓㄤˇ"), ("了", "ㄌㄜ˙"),
            ("了", "ㄌㄧㄠˇ"), ("得", "ㄉㄜˊ"), ("得", "ㄉㄟˇ")]
CHOSEN = {"行": "ㄏㄤˊ", "长": "ㄓㄤˇ", "了": "ㄌㄧㄠˇ", "得": "ㄉㄜˊ"}
LABELS = sorted({label for _, label in READINGS})
VOCABULARY = SPECIAL + CHARACTERS


def score_table(tied):
    table = np.zeros((len(VOCABULARY), len(LABELS)), np.float32)
    for character, label in READINGS:
        row = VOCABULARY.index(character)
        table[row, LABELS.index(label)] = 1.0 if tied else (5.0 if CHOSEN[character] == label else 2.0)
    return table


def g2pw(tied=False, output="logits", target_shape=1):
    nodes = [helper.make_node("Gather", ["input_ids", "target_position"], ["picked"], axis=1),
             helper.make_node("Reshape", ["picked", "one"], ["token"]),
             helper.make_node("Gather", ["table", "token"], ["row"], axis=0),
             helper.make_node("Reshape", ["row", "flat"], [output])]
    inits = [numpy_helper.from_array(score_table(tied), "table"),
             numpy_helper.from_array(np.array([1], np.int64), "one"),
             numpy_helper.from_array(np.array([-1], np.int64), "flat")]
    inputs = [value(name, TensorProto.INT32, [1, LENGTH]) for name in ["input_ids", "attention_mask", "token_type_ids"]]
    inputs.append(value("target_position", TensorProto.INT32, [target_shape]))
    return make_model(nodes, inputs, [value(output, TensorProto.FLOAT, [len(LABELS)])], inits, name="g2pw")


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    output = sys.argv[1]
    folder = os.path.join(output, "g2pw")
    write_bundle(os.path.join(folder, "g2pw.mlmodelc"), g2pw().SerializeToString())
    write_text(os.path.join(folder, "vocab.txt"), "".join(token + "\n" for token in VOCABULARY))
    write_text(os.path.join(folder, "POLYPHONIC_CHARS.txt"),
               "# character, then one reading\n" + "".join(f"{c}\t{label}\n" for c, label in READINGS))
    variants = os.path.join(output, "Variants")
    padded = {"outputs": [{"name": "logits", "dataType": "Float16", "strides": [2]}]}
    write_bundle(os.path.join(variants, "float16Padded.mlmodelc"), g2pw().SerializeToString(), padded)
    write_bundle(os.path.join(variants, "tiedScores.mlmodelc"), g2pw(tied=True).SerializeToString())
    write_bundle(os.path.join(variants, "noLogits.mlmodelc"), g2pw(output="scores").SerializeToString())
    write_bundle(os.path.join(variants, "pairTarget.mlmodelc"), g2pw(target_shape=2).SerializeToString())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the multilingual grapheme-to-phoneme models: an echo pair and its variants.

usage: make_multilingual_g2p_models.py OUTPUT_FOLDER

kokoro/ holds the echo pair:
  MultilingualG2PEncoder.mlmodelc  "input_ids", "attention_mask" int32 [1, L] ->
                                   "last_hidden_state" [1, L, 1] = ids * mask, as floats
  MultilingualG2PDecoder.mlmodelc  "decoder_input_ids" int32 [1, S], "encoder_hidden_states",
                                   "encoder_attention_mask" int32 [1, L] -> "logits" [1, S, 260]:
                                   row r is 10 at the hidden state's id r (times the mask
                                   again) while r < L, then at id 1, so the decoder echoes
                                   the encoder's ids and ends.

Variants/<name>/ holds both bundles with one of them changed. Scripted decoders
hold a fixed logits table and answer row r with its row r (the last row past its end):
  eosFirst        id 1 at once
  neverEos        "0123456789" over and over, never id 1
  specialIds      "a", 0, 2, 259, "b", then 1
  invalidUtf8     the byte 0xFF, then 1
  spacesOnly      " \t ", then 1
  lineBreak       "a \nb", then 1
  nanTie          a row with NaN at ids 0 and 1 and 10 at both "b" and "c", then 1
  noLogits        the echo decoder's output called "scores"
  rank2Logits     the echo decoder's logits as [S, 260]
  float16Padded   the echo decoder's logits as Float16 with row stride 272 (metadata.json)
  fixedDecoder    the echo decoder accepting "decoder_input_ids" of shape [1, 5] only
  noHiddenState   the encoder's output called "hidden"
  fixedEncoder    the encoder accepting inputs of shape [1, 3] only
"""
import math
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle  # noqa: E402

VOCABULARY = 260
BYTE_OFFSET = 3
EOS = 1
TAIL = 140  # more than the 128 steps a word may take


def tensor(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype), name)


def encoder(output_name="last_hidden_state"):
    nodes = [helper.make_node("Mul", ["input_ids", "attention_mask"], ["masked"]),
             helper.make_node("Cast", ["masked"], ["ids_float"], to=TensorProto.FLOAT),
             helper.make_node("Unsqueeze", ["ids_float", "last_axis"], [output_name])]
    return make_model(nodes, [value("input_ids", TensorProto.INT32, [1, "L"]),
                              value("attention_mask", TensorProto.INT32, [1, "L"])],
                      [value(output_name, TensorProto.FLOAT, [1, "L", 1])], [tensor("last_axis", [2])],
                      name="multilingual_g2p_encoder")


DECODER_INPUTS = [value("decoder_input_ids", TensorProto.INT32, [1, "S"]),
                  value("encoder_hidden_states", TensorProto.FLOAT, [1, "L", 1]),
                  value("encoder_attention_mask", TensorProto.INT32, [1, "L"])]


def finish(nodes, inits, final, shape, layout):
    """The [S, V] scores `final` as the decoder's output in one of the layouts."""
    metadata = None
    if layout == "rank2":
        nodes.append(helper.make_node("Identity", [final], ["logits"]))
        outputs = [value("logits", TensorProto.FLOAT, shape)]
    elif layout == "scores":
        nodes.append(helper.make_node("Unsqueeze", [final, "first_axis"], ["scores"]))
        outputs = [value("scores", TensorProto.FLOAT, [1] + shape)]
    elif layout == "float16":
        nodes += [helper.make_node("Unsqueeze", [final, "first_axis"], ["logits_float"]),
                  helper.make_node("Cast", ["logits_float"], ["logits"], to=TensorProto.FLOAT16)]
        outputs = [value("logits", TensorProto.FLOAT16, [1] + shape)]
        metadata = {"outputs": [{"name": "logits", "dataType": "Float16", "shape": [1, -1, VOCABULARY],
                                 "strides": [65536, 272, 1]}]}
    else:
        nodes.append(helper.make_node("Unsqueeze", [final, "first_axis"], ["logits"]))
        outputs = [value("logits", TensorProto.FLOAT, [1] + shape)]
    return make_model(nodes, DECODER_INPUTS, outputs, inits, name="multilingual_g2p_decoder"), metadata


def step_count_nodes():
    """"S" (one-element), from the decoder input's shape."""
    return [helper.make_node("Shape", ["decoder_input_ids"], ["decoder_shape"]),
            helper.make_node("Slice", ["decoder_shape", "one_1d", "two_1d"], ["S"])]


def common_inits():
    return [tensor("first_axis", [0]), tensor("second_axis", [1]), tensor("last_axis", [2]),
            tensor("outer_axes", [0, 2]), tensor("zero_1d", [0]), tensor("one_1d", [1]), tensor("two_1d", [2])]


def echo_decoder(layout="plain"):
    inits = common_inits() + [tensor("tail", [EOS] * TAIL), tensor("columns", list(range(VOCABULARY))),
                              numpy_helper.from_array(np.array(10.0, np.float32), "ten")]
    nodes = step_count_nodes() + [
        helper.make_node("Cast", ["encoder_attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_float", "last_axis"], ["mask_column"]),
        helper.make_node("Mul", ["encoder_hidden_states", "mask_column"], ["masked"]),
        helper.make_node("Squeeze", ["masked", "outer_axes"], ["ids_float"]),
        helper.make_node("Cast", ["ids_float"], ["ids"], to=TensorProto.INT64),
        helper.make_node("Concat", ["ids", "tail"], ["padded"], axis=0),
        helper.make_node("Slice", ["padded", "zero_1d", "S"], ["targets"]),
        helper.make_node("Unsqueeze", ["targets", "second_axis"], ["target_column"]),
        helper.make_node("Equal", ["target_column", "columns"], ["hits"]),
        helper.make_node("Cast", ["hits"], ["hits_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["hits_float", "ten"], ["row_scores"]),
    ]
    return finish(nodes, inits, "row_scores", ["S", VOCABULARY], layout)


def one_hot(token):
    row = np.zeros(VOCABULARY, np.float32)
    row[token] = 10.0
    return row


def byte_rows(data):
    return [one_hot(byte + BYTE_OFFSET) for byte in data]


def scripted_decoder(rows):
    """Row r of the answer is rows[r], the last row repeated past the end."""
    rows = list(rows)
    rows += [rows[-1]] * TAIL
    inits = common_inits() + [numpy_helper.from_array(np.stack(rows).astype(np.float32), "table")]
    nodes = step_count_nodes() + [helper.make_node("Slice", ["table", "zero_1d", "S"], ["row_scores"])]
    return finish(nodes, inits, "row_scores", ["S", VOCABULARY], "plain")


def nan_tie_rows():
    row = np.zeros(VOCABULARY, np.float32)
    row[0] = math.nan
    row[EOS] = math.nan
    row[ord("b") + BYTE_OFFSET] = 10.0
    row[ord("c") + BYTE_OFFSET] = 10.0
    return [row, one_hot(EOS)]


def write_pair(folder, encoder_model, decoder_pair, encoder_metadata=None):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    write_bundle(os.path.join(folder, "MultilingualG2PEncoder.mlmodelc"), encoder_model.SerializeToString(),
                 encoder_metadata)
    decoder_model, decoder_metadata = decoder_pair
    write_bundle(os.path.join(folder, "MultilingualG2PDecoder.mlmodelc"), decoder_model.SerializeToString(),
                 decoder_metadata)


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    standard = encoder()
    write_pair(os.path.join(output, "kokoro"), standard, echo_decoder())
    variants = os.path.join(output, "Variants")
    scripted = {
        "eosFirst": [one_hot(EOS)],
        "neverEos": byte_rows(b"0123456789" * 14),
        "specialIds": [one_hot(ord("a") + BYTE_OFFSET), one_hot(0), one_hot(2), one_hot(259),
                       one_hot(ord("b") + BYTE_OFFSET), one_hot(EOS)],
        "invalidUtf8": byte_rows(b"\xff") + [one_hot(EOS)],
        "spacesOnly": byte_rows(b" \t ") + [one_hot(EOS)],
        "lineBreak": byte_rows(b"a \nb") + [one_hot(EOS)],
        "nanTie": nan_tie_rows(),
    }
    for name, rows in scripted.items():
        write_pair(os.path.join(variants, name), standard, scripted_decoder(rows))
    for name, layout in [("noLogits", "scores"), ("rank2Logits", "rank2"), ("float16Padded", "float16")]:
        write_pair(os.path.join(variants, name), standard, echo_decoder(layout))
    fixed_decoder, _ = echo_decoder()
    write_pair(os.path.join(variants, "fixedDecoder"), standard,
               (fixed_decoder, {"inputs": [{"name": "decoder_input_ids", "dataType": "Int32", "shape": [1, 5],
                                            "enumeratedShapes": [[1, 5]]}]}))
    write_pair(os.path.join(variants, "noHiddenState"), encoder("hidden"), echo_decoder())
    fixed = {"inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, 3], "enumeratedShapes": [[1, 3]]},
                        {"name": "attention_mask", "dataType": "Int32", "shape": [1, 3],
                         "enumeratedShapes": [[1, 3]]}]}
    write_pair(os.path.join(variants, "fixedEncoder"), standard, echo_decoder(), fixed)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the English grapheme-to-phoneme models: a copy model and its variants.

usage: make_english_g2p_models.py OUTPUT_FOLDER

kokoro/ is the English model folder as the hub repository holds it:
  g2p_vocab.json        "a"-"z" -> 4-29, "'" -> 30, "é" -> 31, "ß" -> 32 (which has no
                        phoneme); ids 0-3 and 4-31 -> tokens (0-3 are the special ids,
                        which the model drops), 62 -> "WRONG", 63 -> "TIE"; no special ids
  G2PEncoder.mlmodelc   "input_ids" int32 [1, n] -> "encoder_hidden_states" [1, n, 1],
                        the ids as floats
  G2PDecoder.mlmodelc   "decoder_input_ids" int32 [1, j], "encoder_hidden_states",
                        "position_ids" int32 [1, j], "causal_mask" float [1, j, j] ->
                        "logits" [1, j, 64]: row r is 10 at the encoder id at position
                        r + 1 (the last id, the end of sequence, past the end), so the
                        decoder copies its input. When "position_ids" is not 2, 3, ... or
                        "causal_mask" is not -10000 above the diagonal and 0 elsewhere,
                        every row gets 1000 more at id 62, a visible wrong token.

Variants/<name>/ holds the same three files with one model changed:
  neverEos        the decoder writes id 4 in every row, never the end of sequence
  tiesNaN         every row also holds 10 at id 63 and NaN at id 0
  noLogits        the decoder's output is called "scores"
  rank2Logits     the decoder's "logits" are [j, 64]
  float16Padded   "logits" are Float16, laid out with row stride 80 (metadata.json)
  noHiddenStates  the encoder's output is called "hidden"
  fixedLength     the encoder accepts "input_ids" of shape [1, 3] only
"""
import json
import math
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle  # noqa: E402

VOCABULARY_SIZE = 64
WRONG_ID = 62
TIE_ID = 63
TAIL = 70  # more than the 64 tokens a word may be decoded to

LETTER_TOKENS = ["æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "dʒ", "k", "l", "m", "n", "ɑ", "p", "kw", "ɹ", "s",
                 "t", "ʌ", "v", "w", "ks", "j", "z"]


def vocabulary():
    graphemes = {chr(ord("a") + i): 4 + i for i in range(26)}
    graphemes.update({"'": 30, "é": 31, "ß": 32})
    phonemes = {"0": "<pad>", "1": "<s>", "2": "</s>", "3": "<unk>"}
    phonemes.update({str(4 + i): token for i, token in enumerate(LETTER_TOKENS)})
    phonemes.update({"30": "ʔ", "31": "eɪ", str(WRONG_ID): "WRONG", str(TIE_ID): "TIE", "x7": "skipped"})
    return {"grapheme_to_id": graphemes, "id_to_phoneme": phonemes}


def scalar(name, number, dtype=np.int64):
    return numpy_helper.from_array(np.array(number, dtype), name)


def tensor(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype), name)


def encoder(output_name="encoder_hidden_states"):
    nodes = [helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
             helper.make_node("Unsqueeze", ["ids_float", "last_axis"], [output_name])]
    return make_model(nodes, [value("input_ids", TensorProto.INT32, [1, "n"])],
                      [value(output_name, TensorProto.FLOAT, [1, "n", 1])], [tensor("last_axis", [2])],
                      name="g2p_encoder")


def decoder(variant):
    """The copy decoder, or one of its variants, as a model and its metadata."""
    inits = [tensor("outer_axes", [0, 2]), tensor("first_axis", [0]), tensor("second_axis", [1]),
             tensor("minus_one", [-1]), tensor("int_max", [2 ** 62]), tensor("one_1d", [1]), tensor("two_1d", [2]),
             tensor("tail_shape", [TAIL]), tensor("scalar_shape", np.zeros([0], np.int64)),
             scalar("zero", 0), scalar("one", 1), scalar("two", 2), scalar("vocabulary", VOCABULARY_SIZE),
             scalar("wrong_id", WRONG_ID), scalar("tie_id", TIE_ID), scalar("copy_id", 4),
             scalar("ten", 10.0, np.float32), scalar("penalty", 1000.0, np.float32),
             scalar("masked", -10000.0, np.float32), scalar("open", 0.0, np.float32),
             scalar("nan", math.nan, np.float32)]
    nodes = [
        # The encoder ids, padded with the last one (the end of sequence).
        helper.make_node("Squeeze", ["encoder_hidden_states", "outer_axes"], ["ids_float"]),
        helper.make_node("Cast", ["ids_float"], ["ids"], to=TensorProto.INT64),
        helper.make_node("Slice", ["ids", "minus_one", "int_max"], ["last_id"]),
        helper.make_node("Expand", ["last_id", "tail_shape"], ["tail"]),
        helper.make_node("Concat", ["ids", "tail"], ["padded"], axis=0),
        # j, and the encoder ids at positions 1 ... j.
        helper.make_node("Shape", ["decoder_input_ids"], ["decoder_shape"]),
        helper.make_node("Slice", ["decoder_shape", "one_1d", "two_1d"], ["j_1d"]),
        helper.make_node("Add", ["j_1d", "one_1d"], ["target_end"]),
        helper.make_node("Slice", ["padded", "one_1d", "target_end"], ["copied"]),
        helper.make_node("Reshape", ["j_1d", "scalar_shape"], ["j"]),
        helper.make_node("Range", ["zero", "vocabulary", "one"], ["columns"]),
    ]
    if variant == "neverEos":
        nodes += [helper.make_node("Mul", ["copied", "zero"], ["zeros"]),
                  helper.make_node("Add", ["zeros", "copy_id"], ["targets"])]
    else:
        nodes.append(helper.make_node("Identity", ["copied"], ["targets"]))
    nodes += [
        helper.make_node("Unsqueeze", ["targets", "second_axis"], ["target_column"]),
        helper.make_node("Equal", ["target_column", "columns"], ["hits"]),
        helper.make_node("Cast", ["hits"], ["hits_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["hits_float", "ten"], ["copy_scores"]),
        # Position ids must be 2, 3, ..., j + 1.
        helper.make_node("Add", ["j", "two"], ["position_end"]),
        helper.make_node("Range", ["two", "position_end", "one"], ["expected_positions"]),
        helper.make_node("Cast", ["position_ids"], ["positions"], to=TensorProto.INT64),
        helper.make_node("Equal", ["positions", "expected_positions"], ["positions_right"]),
        helper.make_node("Not", ["positions_right"], ["positions_wrong"]),
        helper.make_node("Cast", ["positions_wrong"], ["positions_wrong_float"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["positions_wrong_float"], ["position_fault"], keepdims=0),
        # The mask must be -10000 above the diagonal and 0 elsewhere.
        helper.make_node("Range", ["zero", "j", "one"], ["steps"]),
        helper.make_node("Unsqueeze", ["steps", "second_axis"], ["rows"]),
        helper.make_node("Unsqueeze", ["steps", "first_axis"], ["row_columns"]),
        helper.make_node("Greater", ["row_columns", "rows"], ["above"]),
        helper.make_node("Where", ["above", "masked", "open"], ["expected_mask"]),
        helper.make_node("Equal", ["causal_mask", "expected_mask"], ["mask_right"]),
        helper.make_node("Not", ["mask_right"], ["mask_wrong"]),
        helper.make_node("Cast", ["mask_wrong"], ["mask_wrong_float"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["mask_wrong_float"], ["mask_fault"], keepdims=0),
        helper.make_node("Add", ["position_fault", "mask_fault"], ["faults"]),
        helper.make_node("Mul", ["faults", "penalty"], ["fault_weight"]),
        helper.make_node("Equal", ["columns", "wrong_id"], ["wrong_column"]),
        helper.make_node("Cast", ["wrong_column"], ["wrong_column_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["wrong_column_float", "fault_weight"], ["fault_scores"]),
        helper.make_node("Add", ["copy_scores", "fault_scores"], ["row_scores"]),
    ]
    final = "row_scores"
    if variant == "tiesNaN":
        nodes += [
            helper.make_node("Equal", ["columns", "tie_id"], ["tie_column"]),
            helper.make_node("Cast", ["tie_column"], ["tie_column_float"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["tie_column_float", "ten"], ["tie_scores"]),
            helper.make_node("Add", ["row_scores", "tie_scores"], ["tied_scores"]),
            helper.make_node("Equal", ["columns", "zero"], ["nan_column"]),
            helper.make_node("Where", ["nan_column", "nan", "tied_scores"], ["nan_scores"]),
        ]
        final = "nan_scores"
    shape3 = [1, "j", VOCABULARY_SIZE]
    metadata = None
    if variant == "rank2Logits":
        nodes.append(helper.make_node("Identity", [final], ["logits"]))
        outputs = [value("logits", TensorProto.FLOAT, ["j", VOCABULARY_SIZE])]
    elif variant == "noLogits":
        nodes.append(helper.make_node("Unsqueeze", [final, "first_axis"], ["scores"]))
        outputs = [value("scores", TensorProto.FLOAT, shape3)]
    elif variant == "float16Padded":
        nodes += [helper.make_node("Unsqueeze", [final, "first_axis"], ["logits_float"]),
                  helper.make_node("Cast", ["logits_float"], ["logits"], to=TensorProto.FLOAT16)]
        outputs = [value("logits", TensorProto.FLOAT16, shape3)]
        metadata = {"outputs": [{"name": "logits", "dataType": "Float16", "shape": [1, -1, VOCABULARY_SIZE],
                                 "strides": [8192, 80, 1]}]}
    else:
        nodes.append(helper.make_node("Unsqueeze", [final, "first_axis"], ["logits"]))
        outputs = [value("logits", TensorProto.FLOAT, shape3)]
    inputs = [value("decoder_input_ids", TensorProto.INT32, [1, "j"]),
              value("encoder_hidden_states", TensorProto.FLOAT, [1, "n", 1]),
              value("position_ids", TensorProto.INT32, [1, "j"]),
              value("causal_mask", TensorProto.FLOAT, [1, "j", "j"])]
    return make_model(nodes, inputs, outputs, inits, name="g2p_decoder"), metadata


def write_folder(folder, encoder_model, encoder_metadata, decoder_variant):
    """One model folder: the vocabulary and both bundles."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "g2p_vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary(), f, ensure_ascii=False, indent=1, sort_keys=True)
    write_bundle(os.path.join(folder, "G2PEncoder.mlmodelc"), encoder_model.SerializeToString(), encoder_metadata)
    decoder_model, decoder_metadata = decoder(decoder_variant)
    write_bundle(os.path.join(folder, "G2PDecoder.mlmodelc"), decoder_model.SerializeToString(), decoder_metadata)


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    standard_encoder = encoder()
    write_folder(os.path.join(output, "kokoro"), standard_encoder, None, "copy")
    variants = os.path.join(output, "Variants")
    for name in ["neverEos", "tiesNaN", "noLogits", "rank2Logits", "float16Padded"]:
        write_folder(os.path.join(variants, name), standard_encoder, None, name)
    write_folder(os.path.join(variants, "noHiddenStates"), encoder("hidden"), None, "copy")
    fixed = {"inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, 3], "enumeratedShapes": [[1, 3]]}]}
    write_folder(os.path.join(variants, "fixedLength"), standard_encoder, fixed, "copy")


if __name__ == "__main__":
    main()

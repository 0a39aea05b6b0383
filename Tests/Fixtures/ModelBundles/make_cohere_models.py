#!/usr/bin/python3
"""Makes the scripted Cohere encoder-decoder models the recognizer's tests use.

usage: make_cohere_models.py OUTPUT_FOLDER

The encoder takes "input_features" [1, 128, 3500] and "feature_length" [1] and
answers "hidden_states" [1, 438, 8], all zero but element [0, 0, 0], which
holds the feature length.

A decoder takes the cache-external inputs ("input_id", "position_id",
"encoder_hidden_states", "cross_attention_mask", "attention_mask" and the
caches "k_cache_0" ... "v_cache_7" of [1, 8, 108, 128]) and returns every cache
with 1 added to its element [0, 0, 0, 0], so that element counts the steps the
caller fed back. Its one-hot "logits" [1, 1, 16384] name the token its
scenario table holds for that count (row 1 when the feature length it reads
from the hidden states is 1000, else row 0; a negative entry answers the input
token + 1). It answers MISMATCH (6) instead when what it was fed is wrong:
a position other than the count, a prompt token other than the English
prompt's (the two language positions excepted), caches that were not all fed
back from the same step, or a mask other than the expected one (the fixed
self-attention mask: 0 up to the position, -10000 after; the growing one: the
position + 1 zeros; the cross-attention mask: 0 below ceil(length * 438 /
3500) encoder frames, -10000 after).

OUTPUT/Repository/   the hub's "q8" folder: cohere_encoder.mlmodelc, the Float16
                     v2 decoder of the "text" scenario and vocab.json
OUTPUT/Decoders/<name>/<bundle>:
  float32-v1     Float32 caches, masks and logits, growing mask (v1 name), "text"
  internal       no cache inputs (v2 name)
  no-logits      without "logits" (v2 name)
  no-cache-out   without "v_cache_7_out" (v2 name)
  eos            ends at once
  repeat         20, 20, 20, end
  echo           20, then the input + 1, never ending
  nan-logits     "text" with every logit NaN
  cache-type     "text" with "k_cache_3_out" in Float32
OUTPUT/Encoders/<name>/cohere_encoder.mlmodelc:
  renamed        answers "encoder_states" instead of "hidden_states"
  flat           a rank-1 "hidden_states"
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_bundle

MEL_BANDS, MEL_FRAMES = 128, 3500
ENCODER_FRAMES, HIDDEN = 438, 8
LAYERS, HEADS, SEQ, HEAD_DIM = 8, 8, 108, 128
VOCAB = 16384
MISMATCH = 6
EOS = 3
PROMPT = [13764, 7, 4, 16, -1, -1, 5, 9, 11, 13]  # -1: any language token

ENCODER = "cohere_encoder.mlmodelc"
DECODER_V2 = "cohere_decoder_cache_external_v2.mlmodelc"
DECODER_V1 = "cohere_decoder_cache_external.mlmodelc"

SCENARIOS = {
    # row 0: hello <0xC3> <0xA9> world one two three; row 1 (a 1000-frame chunk): world one two three four
    "text": ([20, 30, 31, 21, 22, 23, 24, EOS], [21, 22, 23, 24, 25, EOS]),
    "eos": ([EOS], [EOS]),
    "repeat": ([20, 20, 20, EOS], [20, 20, 20, EOS]),
    "echo": ([20] + [-1] * 98, [20] + [-1] * 98),
}

VOCABULARY = {
    0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>", 5: "<|pnc|>",
    6: "\u2581MISMATCH", 7: "<|startofcontext|>", 9: "<|noitn|>", 11: "<|notimestamp|>", 13: "<|nodiarize|>",
    16: "<|emo:undefined|>", 20: "\u2581hello", 21: "\u2581world", 22: "\u2581one", 23: "\u2581two",
    24: "\u2581three", 25: "\u2581four", 30: "<0xC3>", 31: "<0xA9>", 62: "<|en|>", 69: "<|fr|>",
    13764: "<|startofword|>",
}


def floats(name, values):
    return numpy_helper.from_array(np.array(values, np.float32), name)


def encoder_model(variant="normal"):
    """variant "renamed" answers "encoder_states" instead, "flat" a rank-1 "hidden_states"."""
    name = "encoder_states" if variant == "renamed" else "hidden_states"
    nodes = [
        helper.make_node("Cast", ["feature_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["length_f", "cell"], ["length_cell"]),
        helper.make_node("Pad", ["length_cell", "pads"], ["padded"]),
    ]
    shape = [1, ENCODER_FRAMES, HIDDEN]
    if variant == "flat":
        nodes.append(helper.make_node("Reshape", ["padded", "flat"], [name]))
        shape = [ENCODER_FRAMES * HIDDEN]
    else:
        nodes.append(helper.make_node("Identity", ["padded"], [name]))
    inits = [ints("cell", [1, 1, 1]), ints("pads", [0, 0, 0, 0, ENCODER_FRAMES - 1, HIDDEN - 1]), ints("flat", [-1])]
    return make_model(nodes,
                      [value("input_features", TensorProto.FLOAT, [1, MEL_BANDS, MEL_FRAMES]),
                       value("feature_length", TensorProto.INT32, [1])],
                      [value(name, TensorProto.FLOAT, shape)], inits)


def cache_names():
    return ["k_cache_%d" % i for i in range(LAYERS)] + ["v_cache_%d" % i for i in range(LAYERS)]


def decoder_model(dtype, static_mask, table, caches=True, logits=True, missing_output=None, nan_logits=False,
                  float32_output=None):
    n = []
    node = lambda op, ins, outs, **kw: n.append(helper.make_node(op, ins, outs, **kw))
    f = TensorProto.FLOAT
    cache_shape = [1, HEADS, SEQ, HEAD_DIM]
    inputs = [value("input_id", TensorProto.INT32, [1, 1]), value("position_id", TensorProto.INT32, [1, 1]),
              value("encoder_hidden_states", f, [1, ENCODER_FRAMES, HIDDEN]),
              value("cross_attention_mask", dtype, [1, 1, 1, ENCODER_FRAMES]),
              value("attention_mask", dtype, [1, 1, 1, SEQ if static_mask else "steps"])]
    if caches:
        inputs += [value(name, dtype, cache_shape) for name in cache_names()]
    # Answers by count; the nine prompt steps before the first kept choice answer anything.
    rows = [[-2] * 9 + list(row) + [EOS] * (SEQ - 9 - len(row)) for row in table]
    inits = [ints("flat", [-1]), ints("one_shape", [1]), ints("i0", [0]), ints("i1", [1]),
             floats("zero", [0.0]), floats("one", [1.0]), floats("masked", [-10000.0]),
             floats("thousand", [1000.0]), floats("mel_frames", [float(MEL_FRAMES)]),
             floats("encoder_frames", [float(ENCODER_FRAMES)]), floats("mismatch", [float(MISMATCH)]),
             ints("row_width", [SEQ]),
             floats("table", rows[0] + rows[1]),
             floats("expected_input", PROMPT + [-1] * (SEQ - len(PROMPT))),
             floats("positions", np.arange(SEQ)), floats("encoder_positions", np.arange(ENCODER_FRAMES)),
             floats("vocabulary_ids", np.arange(VOCAB)), ints("logits_shape", [1, 1, VOCAB])]

    def first_float(tensor, out):
        node("Reshape", [tensor, "flat"], [out + "_flat"])
        node("Slice", [out + "_flat", "i0", "i1"], [out + "_first"])
        node("Cast", [out + "_first"], [out], to=f)

    def flat_float(tensor, out):
        node("Reshape", [tensor, "flat"], [out + "_flat"])
        node("Cast", [out + "_flat"], [out], to=f)

    def all_true(flags, out):
        node("Cast", [flags], [out + "_f"], to=f)
        node("ReduceMin", [out + "_f"], [out + "_min"], keepdims=1)
        node("Equal", [out + "_min", "one"], [out])

    # The step count, fed back through the caches (or the position without them).
    if caches:
        for name in cache_names():
            first_float(name, name + "_count")
        node("Concat", [name + "_count" for name in cache_names()], ["counts"], axis=0)
        node("ReduceMin", ["counts"], ["count_low"], keepdims=1)
        node("ReduceMax", ["counts"], ["count"], keepdims=1)
        node("Equal", ["count_low", "count"], ["fed_ok"])
    else:
        first_float("position_id", "count")
        node("Equal", ["count", "count"], ["fed_ok"])
    node("Cast", ["count"], ["count_i"], to=TensorProto.INT64)

    # The planned answer: row 1 for a 1000-frame feature length.
    first_float("encoder_hidden_states", "length")
    node("Equal", ["length", "thousand"], ["second_row"])
    node("Cast", ["second_row"], ["row"], to=TensorProto.INT64)
    node("Mul", ["row", "row_width"], ["row_start"])
    node("Add", ["row_start", "count_i"], ["cell"])
    node("Gather", ["table", "cell"], ["planned"])
    first_float("input_id", "input")
    node("Add", ["input", "one"], ["echo"])
    node("Less", ["planned", "zero"], ["echoes"])
    node("Where", ["echoes", "echo", "planned"], ["answer"])

    # What the caller must have fed.
    first_float("position_id", "position")
    node("Equal", ["position", "count"], ["position_ok"])
    node("Gather", ["expected_input", "count_i"], ["wanted"])
    node("Equal", ["input", "wanted"], ["input_same"])
    node("Less", ["wanted", "zero"], ["input_free"])
    node("Or", ["input_same", "input_free"], ["input_ok"])
    flat_float("attention_mask", "self_mask")
    if static_mask:
        node("Greater", ["positions", "count"], ["future"])
        node("Where", ["future", "masked", "zero"], ["self_expected"])
        node("Equal", ["self_mask", "self_expected"], ["self_same"])
        all_true("self_same", "self_ok")
    else:
        node("Size", ["self_mask"], ["self_size"])
        node("Reshape", ["self_size", "one_shape"], ["self_size_1"])
        node("Cast", ["self_size_1"], ["self_length"], to=f)
        node("Add", ["count", "one"], ["steps_fed"])
        node("Equal", ["self_length", "steps_fed"], ["self_length_ok"])
        node("Equal", ["self_mask", "zero"], ["self_zero"])
        all_true("self_zero", "self_zero_ok")
        node("And", ["self_length_ok", "self_zero_ok"], ["self_ok"])
    node("Mul", ["length", "encoder_frames"], ["product"])
    node("Div", ["product", "mel_frames"], ["scaled"])
    node("Neg", ["scaled"], ["scaled_neg"])
    node("Floor", ["scaled_neg"], ["floored_neg"])
    node("Neg", ["floored_neg"], ["ceiled"])
    node("Max", ["ceiled", "one"], ["at_least_one"])
    node("Min", ["at_least_one", "encoder_frames"], ["valid"])
    node("Less", ["encoder_positions", "valid"], ["audible"])
    node("Where", ["audible", "zero", "masked"], ["cross_expected"])
    flat_float("cross_attention_mask", "cross_mask")
    node("Equal", ["cross_mask", "cross_expected"], ["cross_same"])
    all_true("cross_same", "cross_ok")
    node("And", ["fed_ok", "position_ok"], ["ok_a"])
    node("And", ["input_ok", "self_ok"], ["ok_b"])
    node("And", ["ok_a", "ok_b"], ["ok_c"])
    node("And", ["ok_c", "cross_ok"], ["ok"])
    node("Where", ["ok", "answer", "mismatch"], ["token"])

    outputs = []
    if logits:
        node("Equal", ["vocabulary_ids", "token"], ["hot"])
        node("Cast", ["hot"], ["hot_f"], to=f)
        if nan_logits:
            inits.append(floats("not_a_number", [float("nan")]))
            node("Mul", ["hot_f", "not_a_number"], ["hot_nan"])
            node("Cast", ["hot_nan"], ["hot_t"], to=dtype)
        else:
            node("Cast", ["hot_f"], ["hot_t"], to=dtype)
        node("Reshape", ["hot_t", "logits_shape"], ["logits"])
        outputs.append(value("logits", dtype, [1, 1, VOCAB]))
    if caches:
        one_t = numpy_helper.from_array(np.ones([1, 1, 1, 1], np.float16 if dtype == TensorProto.FLOAT16
                                                else np.float32), "step_one")
        inits += [one_t, ints("delta_pads", [0, 0, 0, 0, 0, HEADS - 1, SEQ - 1, HEAD_DIM - 1])]
        node("Pad", ["step_one", "delta_pads"], ["step_delta"])
        for name in cache_names():
            if name + "_out" == missing_output:
                continue
            if name + "_out" == float32_output:
                node("Add", [name, "step_delta"], [name + "_next"])
                node("Cast", [name + "_next"], [name + "_out"], to=f)
                outputs.append(value(name + "_out", f, cache_shape))
                continue
            node("Add", [name, "step_delta"], [name + "_out"])
            outputs.append(value(name + "_out", dtype, cache_shape))
    if not outputs:
        raise ValueError("a decoder needs an output")
    return make_model(n, inputs, outputs, inits)


def write(folder, model):
    write_bundle(folder, model.SerializeToString())


def main():
    out = sys.argv[1]
    f16, f32 = TensorProto.FLOAT16, TensorProto.FLOAT
    repository = os.path.join(out, "Repository")
    write(os.path.join(repository, ENCODER), encoder_model())
    write(os.path.join(repository, DECODER_V2), decoder_model(f16, True, SCENARIOS["text"]))
    with open(os.path.join(repository, "vocab.json"), "w") as f:
        json.dump({str(k): v for k, v in sorted(VOCABULARY.items())}, f, ensure_ascii=False, indent=1)

    decoders = os.path.join(out, "Decoders")
    variants = {
        "float32-v1": (DECODER_V1, decoder_model(f32, False, SCENARIOS["text"])),
        "internal": (DECODER_V2, decoder_model(f16, True, SCENARIOS["text"], caches=False)),
        "no-logits": (DECODER_V2, decoder_model(f16, True, SCENARIOS["text"], logits=False)),
        "no-cache-out": (DECODER_V2, decoder_model(f16, True, SCENARIOS["text"], missing_output="v_cache_7_out")),
        "eos": (DECODER_V2, decoder_model(f16, True, SCENARIOS["eos"])),
        "repeat": (DECODER_V2, decoder_model(f16, True, SCENARIOS["repeat"])),
        "echo": (DECODER_V2, decoder_model(f16, True, SCENARIOS["echo"])),
        "nan-logits": (DECODER_V2, decoder_model(f16, True, SCENARIOS["text"], nan_logits=True)),
        "cache-type": (DECODER_V2, decoder_model(f16, True, SCENARIOS["text"], float32_output="k_cache_3_out")),
    }
    for name, (bundle, model) in variants.items():
        write(os.path.join(decoders, name, bundle), model)
    for name in ("renamed", "flat"):
        write(os.path.join(out, "Encoders", name, ENCODER), encoder_model(name))


if __name__ == "__main__":
    main()

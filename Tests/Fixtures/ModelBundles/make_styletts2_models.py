#!/usr/bin/python3
"""Makes the StyleTTS2 model set as the hub repository holds it.

usage: make_styletts2_models.py OUTPUT_FOLDER

styletts2/ holds the eight base bundles (BERT and sampler at 57 tokens) and the
six bucket bundles (BERT and sampler at 64, 128 and 256 tokens), each with
exactly the inputs the synthesizer feeds. With N tokens x (int32), P the
bucket's length, m the attention mask and v = x + 50 m:
  text_encoder     "tokens" [1, N], "input_lengths" [1], "text_mask" [1, N]
                   -> "t_en" [1, 4, N] = x + c, plus 1000 when the mask is not
                   all 0 or the length is not N
  bert             "tokens", "attention_mask" int32 [1, P]
                   -> "bert_dur" [1, P, 8] = v + c, "d_en" [1, 6, P] = v + c
  ref_encoder      "mel" [1, 1, 80, F] -> "ref_s" [1, 256] = mean(mel) + k / 256
  fused_diffusion_sampler  "noise_init" [1, 1, 256], "noises_aux" [4, 1, 1, 256],
                   "embedding" [1, P, 8], "features" [1, 256]
                   -> "s_pred" [1, 256] = 10 init + 4 aux0 + 3 aux1 + 2 aux2 + aux3
                                          + mean(embedding) / 100 + features / 2
  duration_predictor  "d_en" [1, 6, N], "s" [1, 128], "text_mask" [1, N]
                   -> "d" [1, N, 5] = d_en[0] + c / 10 + mean(s),
                      "logits" [1, N, 10]: 20 for the first 1 + (d_en[0] mod 10)
                      classes, -20 after (so durations are 1 + x mod 10), plus
                      1000 when the mask is not all 0
  fused_f0n_har_source  "en" [1, 5, F], "s" [1, 128] with e = mean over channels
                   -> "F0_pred" [1, F] = e + mean(s), "N_pred" [1, F] = e - mean(s),
                      "har_source" [1, 1, F] = 2 e
  decoder_pre      "asr" [1, 4, F], "f0_pred" [1, F], "n_pred" [1, F], "ref" [1, 128]
                   -> "x_pre" [1, 512, 2F]: each frame's mean(asr) + f0 + n / 2 +
                      mean(ref), twice, in every channel
  decoder_upsample "x_pre" [1, 512, 2F], "ref" [1, 128], "har_source" [1, 1, H]
                   -> "waveform" [1, 300 F]: channel 0's values, each 150 times,
                      plus mean(ref) + mean(har) / 100
Variants/ holds single bundles changed for the chain's error paths:
  bert_wrong_d_en.mlmodelc      a 64-token BERT whose "d_en" is [1, 768, 57]
  duration_three_outputs.mlmodelc  a duration predictor with a third output
  duration_float16_logits.mlmodelc  "logits" as Float16 with rows padded to 16
  duration_200_frames.mlmodelc  a duration predictor giving every token 200 frames
  decoder_pre_wrong_count.mlmodelc  "x_pre" of [1, 512, F]
  decoder_upsample_30.mlmodelc / decoder_upsample_7350.mlmodelc  waveforms of
                                30 and 7350 samples
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle  # noqa: E402

FLOAT = TensorProto.FLOAT
FLOAT16 = TensorProto.FLOAT16
INT32 = TensorProto.INT32
BASE_TOKENS = 57
BUCKETS = [64, 128, 256]
CLASSES = 10
SAMPLES_PER_FRAME = 300


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype), name)


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, **attributes)


def channels(name, count, axis, scale=1.0):
    """0, 1, ... count - 1 (times scale) along `axis` of a rank-3 tensor."""
    shape = [1, 1, 1]
    shape[axis] = count
    return const(name, (np.arange(count, dtype=np.float32) * np.float32(scale)).reshape(shape))


def text_encoder():
    nodes = [node("Cast", ["tokens"], ["x"], to=FLOAT), node("Unsqueeze", ["x", "axis1"], ["row"]),
             node("Add", ["row", "chan4"], ["base"]),
             node("Abs", ["text_mask"], ["mask_abs"]), node("ReduceSum", ["mask_abs"], ["mask_sum"], keepdims=0),
             node("Shape", ["tokens"], ["shape"]), node("Slice", ["shape", "one", "two"], ["n"]),
             node("Cast", ["n"], ["n_float"], to=FLOAT), node("Cast", ["input_lengths"], ["length"], to=FLOAT),
             node("Sub", ["length", "n_float"], ["length_error"]), node("Abs", ["length_error"], ["length_abs"]),
             node("Add", ["mask_sum", "length_abs"], ["bad"]), node("Mul", ["bad", "thousand"], ["penalty"]),
             node("Add", ["base", "penalty"], ["t_en"])]
    inputs = [value("tokens", INT32, [1, "N"]), value("input_lengths", INT32, [1]),
              value("text_mask", FLOAT, [1, "N"])]
    inits = [const("axis1", [1], np.int64), channels("chan4", 4, 1), const("one", [1], np.int64),
             const("two", [2], np.int64), const("thousand", [1000.0])]
    return make_model(nodes, inputs, [value("t_en", FLOAT, [1, 4, "N"])], inits, name="text_encoder")


def bert(tokens, d_en_channels=6, d_en_length=None):
    nodes = [node("Cast", ["tokens"], ["x"], to=FLOAT), node("Cast", ["attention_mask"], ["mask"], to=FLOAT),
             node("Mul", ["mask", "fifty"], ["lift"]), node("Add", ["x", "lift"], ["v"]),
             node("Unsqueeze", ["v", "axis2"], ["column"]), node("Add", ["column", "chan8"], ["bert_dur"])]
    inits = [const("fifty", [50.0]), const("axis2", [2], np.int64), channels("chan8", 8, 2),
             const("axis1", [1], np.int64), channels("chan_d", d_en_channels, 1)]
    if d_en_length is None:
        nodes.append(node("Unsqueeze", ["v", "axis1"], ["row"]))
        d_en_length = tokens
    else:
        inits += [const("start", [0], np.int64), const("end", [d_en_length], np.int64)]
        nodes += [node("Slice", ["v", "start", "end", "axis1"], ["cut"]), node("Unsqueeze", ["cut", "axis1"], ["row"])]
    nodes.append(node("Add", ["row", "chan_d"], ["d_en"]))
    inputs = [value("tokens", INT32, [1, tokens]), value("attention_mask", INT32, [1, tokens])]
    outputs = [value("bert_dur", FLOAT, [1, tokens, 8]), value("d_en", FLOAT, [1, d_en_channels, d_en_length])]
    return make_model(nodes, inputs, outputs, inits, name="bert")


def ref_encoder():
    nodes = [node("ReduceMean", ["mel"], ["mean"], keepdims=0), node("Add", ["ramp", "mean"], ["ref_s"])]
    inits = [const("ramp", (np.arange(256, dtype=np.float32) / np.float32(256)).reshape(1, 256))]
    return make_model(nodes, [value("mel", FLOAT, [1, 1, 80, "F"])], [value("ref_s", FLOAT, [1, 256])], inits,
                      name="ref_encoder")


def sampler(tokens):
    nodes = [node("Reshape", ["noise_init", "flat"], ["init"]), node("Mul", ["init", "ten"], ["init10"]),
             node("Reshape", ["noises_aux", "rows"], ["aux"]), node("Mul", ["aux", "aux_weights"], ["weighted"]),
             node("ReduceSum", ["weighted", "axis0"], ["aux_sum"], keepdims=1),
             node("ReduceMean", ["embedding"], ["embedding_mean"], keepdims=0),
             node("Div", ["embedding_mean", "hundred"], ["embedding_part"]),
             node("Mul", ["features", "half"], ["feature_part"]),
             node("Add", ["init10", "aux_sum"], ["sum1"]), node("Add", ["sum1", "feature_part"], ["sum2"]),
             node("Add", ["sum2", "embedding_part"], ["s_pred"])]
    inputs = [value("noise_init", FLOAT, [1, 1, 256]), value("noises_aux", FLOAT, [4, 1, 1, 256]),
              value("embedding", FLOAT, [1, tokens, 8]), value("features", FLOAT, [1, 256])]
    inits = [const("flat", [1, 256], np.int64), const("rows", [4, 256], np.int64), const("ten", [10.0]),
             const("aux_weights", [[4.0], [3.0], [2.0], [1.0]]), const("axis0", [0], np.int64),
             const("hundred", [100.0]), const("half", [0.5])]
    return make_model(nodes, inputs, [value("s_pred", FLOAT, [1, 256])], inits, name="fused_diffusion_sampler")


def duration_predictor(extra_output=False, float16_logits=False, classes=CLASSES, all_on=False):
    nodes = [node("Slice", ["d_en", "zero", "one", "axis1"], ["first"]), node("Squeeze", ["first", "axis1"], ["v"]),
             node("Div", ["v", "ten"], ["tenth"]), node("Floor", ["tenth"], ["tens"]),
             node("Mul", ["tens", "ten"], ["rounded"]), node("Sub", ["v", "rounded"], ["remainder"]),
             node("Add", ["remainder", "half"], ["limit"]), node("Unsqueeze", ["limit", "axis2"], ["limit_column"]),
             node("Sub", ["limit_column", "classes"], ["margin"]), node("Sign", ["margin"], ["sign"]),
             node("Mul", ["sign", "twenty"], ["scores"]),
             node("Abs", ["text_mask"], ["mask_abs"]), node("ReduceSum", ["mask_abs"], ["mask_sum"], keepdims=0),
             node("Mul", ["mask_sum", "thousand"], ["penalty"]), node("Add", ["scores", "penalty"], ["raw_logits"]),
             node("ReduceMean", ["s"], ["s_mean"], keepdims=0), node("Unsqueeze", ["v", "axis2"], ["v_column"]),
             node("Add", ["v_column", "chan5"], ["d_base"]), node("Add", ["d_base", "s_mean"], ["d"])]
    if float16_logits:
        nodes.append(node("Cast", ["raw_logits"], ["logits"], to=FLOAT16))
    else:
        nodes.append(node("Identity", ["raw_logits"], ["logits"]))
    inputs = [value("d_en", FLOAT, [1, 6, "N"]), value("s", FLOAT, [1, 128]), value("text_mask", FLOAT, [1, "N"])]
    outputs = [value("d", FLOAT, [1, "N", 5]),
               value("logits", FLOAT16 if float16_logits else FLOAT, [1, "N", classes])]
    if extra_output:
        nodes.append(node("Identity", ["v"], ["z_extra"]))
        outputs.append(value("z_extra", FLOAT, [1, "N"]))
    inits = [const("zero", [0], np.int64), const("one", [1], np.int64), const("axis1", [1], np.int64),
             const("axis2", [2], np.int64), const("ten", [10.0]), const("half", [0.5]), const("twenty", [20.0]),
             const("thousand", [1000.0]), channels("chan5", 5, 2, 0.1),
             # Class k is on while k < 1 + remainder, that is while remainder + 0.5 - k > 0 (always when all_on).
             const("classes", np.zeros((1, 1, classes), np.float32)) if all_on else channels("classes", classes, 2)]
    model = make_model(nodes, inputs, outputs, inits, name="duration_predictor")
    metadata = None
    if float16_logits:
        metadata = {"outputs": [{"name": "logits", "dataType": "Float16", "shape": [1, -1, CLASSES],
                                 "strides": [256 * 16, 16, 1]}]}
    return model, metadata


def f0n_har_source():
    nodes = [node("ReduceMean", ["en"], ["e"], axes=[1], keepdims=0), node("ReduceMean", ["s"], ["s_mean"], keepdims=0),
             node("Add", ["e", "s_mean"], ["F0_pred"]), node("Sub", ["e", "s_mean"], ["N_pred"]),
             node("Add", ["e", "e"], ["double"]), node("Unsqueeze", ["double", "axis1"], ["har_source"])]
    inputs = [value("en", FLOAT, [1, 5, "F"]), value("s", FLOAT, [1, 128])]
    outputs = [value("F0_pred", FLOAT, [1, "F"]), value("N_pred", FLOAT, [1, "F"]),
               value("har_source", FLOAT, [1, 1, "F"])]
    return make_model(nodes, inputs, outputs, [const("axis1", [1], np.int64)], name="fused_f0n_har_source")


def decoder_pre(repeat=2):
    nodes = [node("ReduceMean", ["asr"], ["a"], axes=[1], keepdims=0), node("ReduceMean", ["ref"], ["r"], keepdims=0),
             node("Mul", ["n_pred", "half"], ["n_half"]), node("Add", ["a", "f0_pred"], ["sum1"]),
             node("Add", ["sum1", "n_half"], ["sum2"]), node("Add", ["sum2", "r"], ["row"]),
             node("Unsqueeze", ["row", "axis2"], ["column"]), node("Expand", ["column", "pair"], ["pairs"]),
             node("Reshape", ["pairs", "flat_row"], ["line"]), node("Expand", ["line", "wide"], ["x_pre"])]
    inputs = [value("asr", FLOAT, [1, 4, "F"]), value("f0_pred", FLOAT, [1, "F"]), value("n_pred", FLOAT, [1, "F"]),
              value("ref", FLOAT, [1, 128])]
    inits = [const("axis1", [1], np.int64), const("axis2", [2], np.int64), const("half", [0.5]),
             const("pair", [1, 1, repeat], np.int64), const("flat_row", [1, 1, -1], np.int64),
             const("wide", [1, 512, 1], np.int64)]
    return make_model(nodes, inputs, [value("x_pre", FLOAT, [1, 512, "T"])], inits, name="decoder_pre")


def decoder_upsample(length=None):
    nodes = [node("Slice", ["x_pre", "zero", "one", "axis1"], ["channel"]),
             node("Unsqueeze", ["channel", "axis3"], ["column"]), node("Expand", ["column", "repeat"], ["repeated"]),
             node("Reshape", ["repeated", "flat"], ["samples"]), node("ReduceMean", ["ref"], ["r"], keepdims=0),
             node("ReduceMean", ["har_source"], ["h"], keepdims=0), node("Div", ["h", "hundred"], ["h_part"]),
             node("Add", ["samples", "r"], ["sum1"])]
    inits = [const("zero", [0], np.int64), const("one", [1], np.int64), const("axis1", [1], np.int64),
             const("axis3", [3], np.int64), const("repeat", [1, 1, 1, SAMPLES_PER_FRAME // 2], np.int64),
             const("flat", [1, -1], np.int64), const("hundred", [100.0])]
    if length is None:
        nodes.append(node("Add", ["sum1", "h_part"], ["waveform"]))
    else:
        nodes += [node("Add", ["sum1", "h_part"], ["full"]), node("Concat", ["full", "zeros"], ["long"], axis=1),
                  node("Slice", ["long", "start", "end", "axis1"], ["waveform"])]
        inits += [const("zeros", np.zeros((1, length), np.float32)), const("start", [0], np.int64),
                  const("end", [length], np.int64)]
    inputs = [value("x_pre", FLOAT, [1, 512, "T"]), value("ref", FLOAT, [1, 128]),
              value("har_source", FLOAT, [1, 1, "H"])]
    return make_model(nodes, inputs, [value("waveform", FLOAT, [1, "S"])], inits, name="decoder_upsample")


def write(folder, name, model, metadata=None):
    write_bundle(os.path.join(folder, name + ".mlmodelc"), model.SerializeToString(), metadata)


def main():
    output = sys.argv[1]
    folder = os.path.join(output, "styletts2")
    variants = os.path.join(output, "Variants")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(variants, exist_ok=True)
    write(folder, "text_encoder_fp16", text_encoder())
    write(folder, "bert_fp16", bert(BASE_TOKENS))
    write(folder, "ref_encoder_fp16", ref_encoder())
    write(folder, "fused_diffusion_sampler_fp16", sampler(BASE_TOKENS))
    write(folder, "duration_predictor_fp16", *duration_predictor())
    write(folder, "fused_f0n_har_source", f0n_har_source())
    write(folder, "decoder_pre_fp16", decoder_pre())
    write(folder, "decoder_upsample_fp16", decoder_upsample())
    for tokens in BUCKETS:
        write(folder, "bert_fp16_t%d" % tokens, bert(tokens))
        write(folder, "fused_diffusion_sampler_fp16_t%d" % tokens, sampler(tokens))
    write(variants, "bert_wrong_d_en", bert(64, d_en_channels=768, d_en_length=BASE_TOKENS))
    write(variants, "duration_three_outputs", *duration_predictor(extra_output=True))
    write(variants, "duration_float16_logits", *duration_predictor(float16_logits=True))
    write(variants, "duration_200_frames", *duration_predictor(classes=200, all_on=True))
    write(variants, "decoder_pre_wrong_count", decoder_pre(repeat=1))
    write(variants, "decoder_upsample_30", decoder_upsample(length=30))
    write(variants, "decoder_upsample_7350", decoder_upsample(length=7350))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the scripted models of the streaming recognizer tests.

usage: make_streaming_models.py OUTPUT_FOLDER

The RNN-T networks build on make_scripted_tdt_models.py: its prediction network
counts its runs (h_out = h_in + 1, c_out = the fed token) and its joint network
answers slot A of the encoder frame (channel 0), or slot B (channel 3) when the
token last fed to the prediction network equals slot A's.

Bundles, each "<Name>.mlmodelc":
  DecoderTime3        the prediction network with "decoder" [1, 640, 3]: the
                      fed token in channel 0 of the last step, -1 in the
                      earlier steps, so a wrong slice shows
  DecoderTime3Padded  the same, its output laid out with a row stride of 4
                      (declared in metadata.json)
  Joint512NoTokenId   the joint network without "token_id"
  Joint512FailsOn77   the joint network, failing at run time whenever the fed
                      token is 77 (a Reshape to a shape computed from it)
  Joint1024NoTokenId, Joint1024FailsOn77  the same for 1024-wide frames
  Joint1024NoTokenProb  the 1024-wide joint network without "token_prob"
  Decoder2NoHOut      the two-layer prediction network without "h_out"
  Fused512            prediction and joint network in one graph: "targets",
                      "h_in", "c_in", "encoder_step" -> "token_id", "h_out", "c_out"

UnifiedRepository/ is the unified model set: Decoder2 and Joint1024 as
"parakeet_unified_decoder.mlmodelc" and
"parakeet_unified_joint_decision_single_step.mlmodelc", a "vocab.json" (0 hello,
1 world, 2 s, 7 again, 25 ed, 77 trap, 300-305 w300-w305), "metadata.json" and
tone encoders under every encoder name (offline, the four streaming contexts,
both precisions). A tone encoder reads the normalised mel bins nearest the
eight tones of make_scripted_tdt_models.py at the middle of each encoder frame
(8 mel frames) and answers, in slot A, the token of the loudest one (300-305,
25, 77) on every frame where it sounds, the blank (1024) in slot B; so a tone
gives one token at its onset, and a tone right after one of its own kind
gives none. "encoder_length" is ceil(mel_length / 8).
UnifiedVariants/<Offline|Streaming><Name>.mlmodelc are tone encoders for the
offline window and the 70_13_13 context: EncoderNoLength (without
"encoder_length"), EncoderPermuted ("encoder" laid out frame by frame, declared
in metadata.json) and EncoderTripwire (failing whenever the tone of token 77
sounds); for the 70_13_13 context also EncoderOverlong ("encoder_length"
1000 frames more than "encoder" has) and EncoderFlat ("encoder" as [1024, T]).

EOU/<scenario>/<size>/ are end-of-utterance model folders for the sizes 160ms,
320ms and 1280ms: "decoder.mlmodelc" (Decoder1), "joint_decision.mlmodelc"
(Joint512), "decoder_joint_decision_fused.mlmodelc" (Fused512), "vocab.json"
(10 hello, 11 world, 20 again, 50 extra, 77 trap; 99 has no piece) and a
"streaming_encoder.mlmodelc" that takes the six streaming inputs of its size,
counts chunks in "new_cache_last_channel_len" (len + 1), fails unless
"audio_length" is the frame count of "audio_signal", returns the other
caches plus 1, and answers "encoded_output" [1, 512, valid + 1] from a table of
slot A and B answers by (chunk, frame); the extra last frame always answers 50,
so decoding it shows. Scenarios:
  words      chunk 3: 10, 11 on frames 0, 1; chunk 5: 99; chunk 6: 77 on frame 1
  eouRun     end of utterance on frame 0 of every chunk
  eouBroken  the same, but chunk 5 emits 20 before it and chunk 9 has none
  noEncoded  words without "encoded_output"
  trap       words with a joint network that fails when 77 is fed

Nemotron/<export>/ are English Nemotron model folders: "preprocessor.mlmodelc"
lays "audio" [1, N] out as "mel" [1, 128, N / 160], frame j holding samples
j * 160 ... j * 160 + 127, so sample values script mel values;
"encoder/encoder_int8.mlmodelc" outputs "encoded" [1, 128, chunk frames / 8]
whose frame t is mel input column pre_encode_cache + 8t, and the caches plus 1
(cache_len_out = cache_len + 1); "decoder.mlmodelc" is the counting
prediction network under this family's names ("token", "token_length" ->
"decoder_out"); "joint.mlmodelc" answers a one-hot "logits" [1, 1, 1, 1025]
at the frame's channel 0 (slot A), or channel 1 (slot B) when the fed token
equals slot A, a 0 answering the blank (1024); "decoder_joint.mlmodelc" does
both; "tokenizer.json" holds 10 hello, 11 world, 12 s, 77 trap. So sample
1280t of a chunk scripts frame t's slot A, sample 1280t + 1 its slot B.
Exports: 1120ms and 560ms (metadata.json with small caches [1, 2, 3, 4] and
[1, 2, 4, 2]) and 2240ms (no metadata.json: the built-in shapes).
NemotronVariants/<Name>.mlmodelc replace one bundle of the 1120ms export:
  PreprocessorFiveFrames  only the first 5 mel frames
  PreprocessorNoMel       without "mel"
  PreprocessorPadded      "mel" of a 17920-sample chunk with a row stride of 120
  EncoderNoEncoded        without "encoded"
  EncoderNoCacheOutputs   without the three cache outputs
  EncoderNoFrames         "encoded" of 0 frames
  EncoderPadded           "encoded" with a row stride of 16
  DecoderNoHOut           without "h_out"
  JointNoLogits           without "logits"
  JointTies               the answer also at answer + 5
  JointNaN                NaN at index 0 besides the answer
  JointFailsOn77          fails at run time when 77 is fed

NemotronMultilingual/Services/ holds the multilingual recognizer's service
models: "Preprocessor.mlmodelc" (the English preprocessor above),
"StateOnly.mlmodelc" ("h_in", "c_in" [2, 1, 640] -> "h_out" = h_in + 1,
"c_out" = c_in), "WithLogits.mlmodelc" (the same plus "logits" [1, 1, 1, 41]
= the first 41 values of h_in, "open_out" = its input "x" [1, N], reported
[1, -1], and "stated_zero" whose metadata.json shape is [1, 0]),
"encoder.mlpackage" (StateOnly as an uncompiled package) and
"Broken.mlpackage" (a package whose graph is garbage).

NemotronMultilingual/Variants/<Name>/ are multilingual model folders:
"metadata.json" (112 mel frames a chunk, 9 cached, 121 in all, vocabulary and
blank 40, encoder_dim 16, caches [1, 2, 3, 4] and [1, 2, 4, 2], prompts en-US 7,
de 9, fr 12, auto 101, tag ids 30-34), "tokenizer.json" (tags 30 <en>, 31 <fr>,
32 <>, 33 de; 34 has no piece), the preprocessor above and "encoder.mlmodelc":
"encoded" [1, 16, 14] whose frame t is rows 0-14 of mel column 9 + 8t and the
prompt id, "encoder_proj" [1, 14, 640] with the same values, then "prompt_id"
and the channel cache's first value, then zeros, and the caches plus 1. So
sample 1280t of a chunk holds frame t's channel 0. The decoding models have the
real interfaces (h_out = h_in + 1, every value of c_out the fed token) and
answer by a chain the frame scripts: channel 0 holds n, channels 1 ... n the
frame's tokens; the answer is the token after the fed one, the first token when
the fed one is not listed, else the blank (40). Channel 14 naming a model (1
joint, 2 arg-max, 3 merged, 4 without projection, 5 batched; 9 the encoder, on
frame 0) makes it fail while the prompt id is 66. Names give what each folder
ships:
  Minimal (none), Complete (decoder, joint, arg-max, merged, batched K = 4),
  ArgmaxBatched, MergedOnly, NoEncProjMerged, NoEncProjPackage (as a package),
  DecoderOnly, BarePair, BatchedFlat (a one-dimensional "encoder_proj"),
  Stateful (an encoder keeping its channel and time caches as states, with
  arg-max), and encoders without an output: NoProjection (with decoder, joint,
  arg-max and batched), NoProjectionNoEncProj, NoCacheTime and NoEncoded.

NemotronMultilingual/DecodeModels/ holds decoding models for hand-filled
model sets: a Float32 "token_id", a two-step "decoder_out", joints with tied,
NaN or flat logits, batched joints with K 8, Float16 logits or NaN rows, and
each model without one of its outputs ("<Kind>Without<Output>").
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_bundle
from make_scripted_tdt_models import TONES, WIDTH, decoder_model, joint_model, tone_answer_nodes

FAILING_TOKEN = 77


def time3_decoder_model():
    """The counting prediction network with three time steps, only the last one holding the token."""
    base = decoder_model(1)
    nodes = [node for node in base.graph.node if node.output[0] != "decoder"]
    nodes += [
        helper.make_node("Reshape", ["projection", "column_shape"], ["last_step"]),
        helper.make_node("Concat", ["stale", "stale", "last_step"], ["decoder"], axis=2),
    ]
    inits = [init for init in base.graph.initializer if init.name != "decoder_shape"]
    inits += [ints("column_shape", [1, WIDTH, 1]),
              numpy_helper.from_array(np.full((1, WIDTH, 1), -1.0, np.float32), "stale")]
    outputs = [value("decoder", TensorProto.FLOAT, [1, WIDTH, 3])]
    outputs += [output for output in base.graph.output if output.name != "decoder"]
    return make_model(nodes, list(base.graph.input), outputs, inits)


def joint_without(output_name, hidden=512):
    base = joint_model(hidden, top_k="none")
    outputs = [output for output in base.graph.output if output.name != output_name]
    return make_model(list(base.graph.node), list(base.graph.input), outputs, list(base.graph.initializer))


def decoder_without(output_name, layers=2):
    base = decoder_model(layers)
    outputs = [output for output in base.graph.output if output.name != output_name]
    return make_model(list(base.graph.node), list(base.graph.input), outputs, list(base.graph.initializer))


def joint_failing_on(token, hidden=512):
    """The joint network whose "token_id" goes through a Reshape to [1] normally, to [6] when the fed token is `token`."""
    base = joint_model(hidden, top_k="none")
    nodes = []
    for node in base.graph.node:
        if node.output[0] == "token_id":
            nodes.append(helper.make_node("Reshape", ["token_i", "trap_shape"], ["trapped"]))
            nodes.append(helper.make_node("Reshape", ["trapped", "one_shape"], ["token_id"]))
        else:
            nodes.append(node)
    nodes = [
        helper.make_node("Equal", ["fed", "trap_token"], ["trap_hit"]),
        helper.make_node("Cast", ["trap_hit"], ["trap_hit_i"], to=TensorProto.INT64),
        helper.make_node("Mul", ["trap_hit_i", "five"], ["trap_extra"]),
        helper.make_node("Add", ["trap_extra", "one_i"], ["trap_shape"]),
    ] + nodes
    inits = list(base.graph.initializer) + [
        numpy_helper.from_array(np.array([float(token)], np.float32), "trap_token"),
        ints("five", [5]), ints("one_i", [1])]
    ordered = order_nodes(nodes, [i.name for i in base.graph.input] + [i.name for i in inits])
    return make_model(ordered, list(base.graph.input), list(base.graph.output), inits)


def order_nodes(nodes, available):
    """The nodes in an order where every input is made before it is read."""
    known = set(available)
    ordered, waiting = [], list(nodes)
    while waiting:
        ready = [node for node in waiting if all(name in known for name in node.input if name)]
        if not ready:
            raise ValueError("the graph has a cycle or an unknown input")
        for node in ready:
            ordered.append(node)
            known.update(node.output)
            waiting.remove(node)
    return ordered


def fused_model(hidden=512):
    """The counting prediction network feeding the scripted joint network, in one graph."""
    decoder = decoder_model(1)
    joint = joint_model(hidden, top_k="none")
    nodes = list(decoder.graph.node) + [helper.make_node("Identity", ["decoder"], ["decoder_step"])]
    nodes += list(joint.graph.node)
    inits = {}
    for init in list(decoder.graph.initializer) + list(joint.graph.initializer):
        if init.name in inits and inits[init.name] != init:
            raise ValueError("initializer %s differs between the graphs" % init.name)
        inits[init.name] = init
    inputs = [i for i in decoder.graph.input if i.name != "target_length"]
    inputs += [i for i in joint.graph.input if i.name == "encoder_step"]
    by_name = {o.name: o for o in list(decoder.graph.output) + list(joint.graph.output)}
    outputs = [by_name["token_id"], by_name["h_out"], by_name["c_out"]]
    names = [i.name for i in inputs] + list(inits)
    return make_model(order_nodes(nodes, names), inputs, outputs, list(inits.values()))


BLANK = 1026
EOU = 1024
TABLE_CHUNKS = 40
# name: (mel frames, valid output frames, pre-encode cache frames)
EOU_SIZES = {"160ms": (17, 2, 16), "320ms": (64, 4, 9), "1280ms": (129, 16, 16)}
EOU_VOCABULARY = {"10": "\u2581hello", "11": "\u2581world", "20": "\u2581again", "50": "\u2581extra",
                  "77": "\u2581trap"}


def eou_scenario(name, valid):
    """Slot A and B answers [chunk, frame, 2]; blank unless scripted, the extra frame 50."""
    table = np.full((TABLE_CHUNKS, valid + 1, 2), BLANK, np.float32)
    table[:, valid, :] = 50
    if name in ("words", "noEncoded", "trap"):
        table[3, 0] = (10, BLANK)
        table[3, 1] = (11, BLANK)
        table[5, 0] = (99, BLANK)
        table[6, 1] = (77, BLANK)
    elif name in ("eouRun", "eouBroken"):
        table[:, 0] = (EOU, EOU)
        if name == "eouBroken":
            table[5, 0] = (20, EOU)
            table[9, 0] = (BLANK, BLANK)
    return table


def eou_encoder_model(mel_frames, valid, pre_cache, table, with_encoded=True):
    frames = valid + 1
    nodes = [
        helper.make_node("Cast", ["cache_last_channel_len"], ["chunk_i"], to=TensorProto.INT64),
        helper.make_node("Min", ["chunk_i", "last_chunk"], ["chunk"]),
        helper.make_node("Gather", ["table", "chunk"], ["rows"], axis=0),
        helper.make_node("Reshape", ["rows", "row_shape"], ["answers"]),
        helper.make_node("Slice", ["answers", "i0", "i1", "i1"], ["slot_a"]),
        helper.make_node("Slice", ["answers", "i1", "i2", "i1"], ["slot_b"]),
        helper.make_node("Concat", ["slot_a", "gap", "slot_b", "rest"], ["channels"], axis=1),
        helper.make_node("Transpose", ["channels"], ["columns"], perm=[1, 0]),
        helper.make_node("Reshape", ["columns", "encoded_shape"], ["encoded_answers"]),
        # "audio_length" must count the frames of "audio_signal": a reshape by it fails otherwise.
        helper.make_node("Cast", ["audio_length"], ["length_i"], to=TensorProto.INT64),
        helper.make_node("Concat", ["mel_rows", "length_i"], ["signal_shape"], axis=0),
        helper.make_node("Reshape", ["audio_signal", "signal_shape"], ["signal_checked"]),
        helper.make_node("ReduceSum", ["signal_checked"], ["signal_sum"], keepdims=0),
        helper.make_node("Mul", ["signal_sum", "zero_f"], ["signal_zero"]),
        helper.make_node("Add", ["encoded_answers", "signal_zero"], ["encoded"]),
        helper.make_node("Add", ["cache_last_channel_len", "one_i32"], ["new_cache_last_channel_len"]),
        helper.make_node("Add", ["pre_cache", "one"], ["new_pre_cache"]),
        helper.make_node("Add", ["cache_last_channel", "one"], ["new_cache_last_channel"]),
        helper.make_node("Add", ["cache_last_time", "one"], ["new_cache_last_time"]),
    ]
    outputs = []
    if with_encoded:
        nodes.append(helper.make_node("Identity", ["encoded"], ["encoded_output"]))
        outputs.append(value("encoded_output", TensorProto.FLOAT, [1, 512, frames]))
    outputs += [value("new_pre_cache", TensorProto.FLOAT, [1, 128, pre_cache]),
                value("new_cache_last_channel", TensorProto.FLOAT, [17, 1, 70, 512]),
                value("new_cache_last_time", TensorProto.FLOAT, [17, 1, 512, 8]),
                value("new_cache_last_channel_len", TensorProto.INT32, [1])]
    inits = [numpy_helper.from_array(table, "table"), ints("last_chunk", [TABLE_CHUNKS - 1]),
             ints("row_shape", [frames, 2]), ints("i0", [0]), ints("i1", [1]), ints("i2", [2]),
             numpy_helper.from_array(np.zeros((frames, 2), np.float32), "gap"),
             numpy_helper.from_array(np.zeros((frames, 508), np.float32), "rest"),
             ints("encoded_shape", [1, 512, frames]), ints("mel_rows", [1, 128]),
             numpy_helper.from_array(np.array(0.0, np.float32), "zero_f"),
             numpy_helper.from_array(np.array([1], np.int32), "one_i32"),
             numpy_helper.from_array(np.array(1.0, np.float32), "one")]
    inputs = [value("audio_signal", TensorProto.FLOAT, [1, 128, mel_frames]),
              value("audio_length", TensorProto.INT32, [1]),
              value("pre_cache", TensorProto.FLOAT, [1, 128, pre_cache]),
              value("cache_last_channel", TensorProto.FLOAT, [17, 1, 70, 512]),
              value("cache_last_time", TensorProto.FLOAT, [17, 1, 512, 8]),
              value("cache_last_channel_len", TensorProto.INT32, [1])]
    return make_model(nodes, inputs, outputs, inits)


def write_eou_repositories(root):
    base = os.path.join(root, "EOU")
    shutil.rmtree(base, ignore_errors=True)
    scenarios = {"words": list(EOU_SIZES), "eouRun": ["160ms"], "eouBroken": ["160ms"], "noEncoded": ["160ms"],
                 "trap": ["160ms"]}
    for scenario, sizes in scenarios.items():
        for size in sizes:
            mel_frames, valid, pre_cache = EOU_SIZES[size]
            folder = os.path.join(base, scenario, size)
            os.makedirs(folder)
            encoder = eou_encoder_model(mel_frames, valid, pre_cache, eou_scenario(scenario, valid),
                                        with_encoded=scenario != "noEncoded")
            write(folder, "streaming_encoder", encoder)
            write(folder, "decoder", decoder_model(1))
            joint = joint_failing_on(FAILING_TOKEN) if scenario == "trap" else joint_model(512, top_k="none")
            write(folder, "joint_decision", joint)
            write(folder, "decoder_joint_decision_fused", fused_model())
            with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
                json.dump(EOU_VOCABULARY, f, ensure_ascii=False, sort_keys=True)


NEMOTRON_VOCABULARY = {"10": "\u2581hello", "11": "\u2581world", "12": "s", "77": "\u2581trap"}
NEMOTRON_BLANK = 1024
NEMOTRON_SMALL_CACHES = {"cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2]}
# export: (chunk mel frames, pre-encode cache, metadata or None)
NEMOTRON_EXPORTS = {
    "1120ms": (112, 9, dict(NEMOTRON_SMALL_CACHES, chunk_ms=1120, chunk_mel_frames=112, pre_encode_cache=9,
                            total_mel_frames=121)),
    "560ms": (56, 9, dict(NEMOTRON_SMALL_CACHES, chunk_ms=560, chunk_mel_frames=56, pre_encode_cache=9,
                          total_mel_frames=65)),
    "2240ms": (224, 9, None),
}
BUILT_IN_CACHES = {"cache_channel_shape": [1, 24, 70, 1024], "cache_time_shape": [1, 24, 1024, 8]}


def renamed(model, names):
    """The model with features and values renamed."""
    graph = model.graph
    nodes = []
    for node in graph.node:
        node = helper.make_node(node.op_type, [names.get(n, n) for n in node.input],
                                [names.get(n, n) for n in node.output], **{a.name: helper.get_attribute_value(a)
                                                                              for a in node.attribute})
        nodes.append(node)
    def info(values):
        out = []
        for v in values:
            copy = type(v)()
            copy.CopyFrom(v)
            copy.name = names.get(v.name, v.name)
            out.append(copy)
        return out
    return make_model(nodes, info(graph.input), info(graph.output), list(graph.initializer))


def nemotron_preprocessor(frames=None, fixed_samples=None):
    samples = fixed_samples if fixed_samples else "N"
    nodes = [
        helper.make_node("Reshape", ["audio", "frame_grid"], ["grid"]),
        helper.make_node("Slice", ["grid", "i0", "rows", "i1"], ["rows_kept"]),
    ]
    source = "rows_kept"
    if frames is not None:
        nodes.append(helper.make_node("Slice", ["rows_kept", "i0", "frame_count", "i0"], ["first_frames"]))
        source = "first_frames"
    nodes += [helper.make_node("Transpose", [source], ["columns"], perm=[1, 0]),
              helper.make_node("Unsqueeze", ["columns", "i0"], ["mel"])]
    inits = [ints("frame_grid", [-1, 160]), ints("i0", [0]), ints("i1", [1]), ints("rows", [128]),
             ints("frame_count", [frames or 0])]
    mel_frames = (fixed_samples // 160) if fixed_samples else "M"
    return make_model(nodes, [value("audio", TensorProto.FLOAT, [1, samples]),
                              value("audio_length", TensorProto.INT32, [1])],
                      [value("mel", TensorProto.FLOAT, [1, 128, frames or mel_frames])], inits)


def nemotron_encoder(chunk_frames, pre_cache, caches, variant="normal"):
    total = chunk_frames + pre_cache
    frames = 0 if variant == "noFrames" else chunk_frames // 8
    nodes = [
        helper.make_node("Slice", ["mel", "first", "last", "i2", "eight"], ["encoded_columns"]),
        helper.make_node("Add", ["cache_channel", "one"], ["channel_next"]),
        helper.make_node("Add", ["cache_time", "one"], ["time_next"]),
        helper.make_node("Add", ["cache_len", "one_i32"], ["len_next"]),
        helper.make_node("Add", ["mel_length", "one_i32"], ["length_echo"]),
    ]
    outputs = []
    if variant != "noEncoded":
        nodes.append(helper.make_node("Identity", ["encoded_columns"], ["encoded"]))
        outputs.append(value("encoded", TensorProto.FLOAT, [1, 128, frames]))
    if variant != "noCacheOutputs":
        nodes += [helper.make_node("Identity", ["channel_next"], ["cache_channel_out"]),
                  helper.make_node("Identity", ["time_next"], ["cache_time_out"]),
                  helper.make_node("Identity", ["len_next"], ["cache_len_out"])]
        outputs += [value("cache_channel_out", TensorProto.FLOAT, caches["cache_channel_shape"]),
                    value("cache_time_out", TensorProto.FLOAT, caches["cache_time_shape"]),
                    value("cache_len_out", TensorProto.INT32, [1])]
    else:
        outputs.append(value("length_echo", TensorProto.INT32, [1]))
    inits = [ints("first", [pre_cache]), ints("last", [pre_cache + 8 * frames]), ints("i2", [2]), ints("eight", [8]),
             numpy_helper.from_array(np.array(1.0, np.float32), "one"),
             numpy_helper.from_array(np.array([1], np.int32), "one_i32")]
    inputs = [value("mel", TensorProto.FLOAT, [1, 128, total]), value("mel_length", TensorProto.INT32, [1]),
              value("cache_channel", TensorProto.FLOAT, caches["cache_channel_shape"]),
              value("cache_time", TensorProto.FLOAT, caches["cache_time_shape"]),
              value("cache_len", TensorProto.INT32, [1])]
    return make_model(nodes, inputs, outputs, inits)


NEMOTRON_DECODER_NAMES = {"targets": "token", "target_length": "token_length", "decoder": "decoder_out"}


def nemotron_decoder(with_h_out=True):
    model = renamed(decoder_model(2), NEMOTRON_DECODER_NAMES)
    if with_h_out:
        return model
    outputs = [o for o in model.graph.output if o.name != "h_out"]
    return make_model(list(model.graph.node), list(model.graph.input), outputs, list(model.graph.initializer))


def nemotron_joint_nodes(variant="normal"):
    """Nodes from "encoder" [1, 128, 1] and "decoder" [1, 640, 1] to "logits" [1, 1, 1, 1025]."""
    nodes = [
        helper.make_node("Reshape", ["encoder", "flat_encoder"], ["enc"]),
        helper.make_node("Reshape", ["decoder", "flat_decoder"], ["dec"]),
        helper.make_node("Slice", ["enc", "j0", "j1"], ["slot_a"]),
        helper.make_node("Slice", ["enc", "j1", "j2"], ["slot_b"]),
        helper.make_node("Slice", ["dec", "j0", "j1"], ["fed"]),
        helper.make_node("Equal", ["fed", "slot_a"], ["use_b"]),
        helper.make_node("Where", ["use_b", "slot_b", "slot_a"], ["answer_raw"]),
        helper.make_node("Equal", ["answer_raw", "zero_f"], ["silent"]),
        helper.make_node("Where", ["silent", "blank_f", "answer_raw"], ["answer"]),
        helper.make_node("Equal", ["vocabulary", "answer"], ["hit"]),
        helper.make_node("Cast", ["hit"], ["one_hot"], to=TensorProto.FLOAT),
    ]
    last = "one_hot"
    if variant == "ties":
        nodes += [helper.make_node("Add", ["answer", "five"], ["echo"]),
                  helper.make_node("Equal", ["vocabulary", "echo"], ["echo_hit"]),
                  helper.make_node("Cast", ["echo_hit"], ["echo_hot"], to=TensorProto.FLOAT),
                  helper.make_node("Add", ["one_hot", "echo_hot"], ["tied"])]
        last = "tied"
    elif variant == "nan":
        nodes.append(helper.make_node("Add", ["one_hot", "nan_first"], ["with_nan"]))
        last = "with_nan"
    elif variant == "trap":
        nodes += [helper.make_node("Equal", ["fed", "trap_token"], ["trap_hit"]),
                  helper.make_node("Cast", ["trap_hit"], ["trap_hit_i"], to=TensorProto.INT64),
                  helper.make_node("Mul", ["trap_hit_i", "trap_five"], ["trap_extra"]),
                  helper.make_node("Add", ["trap_extra", "trap_one"], ["trap_shape"]),
                  helper.make_node("Reshape", ["fed", "trap_shape"], ["trap_checked"]),
                  helper.make_node("Mul", ["trap_checked", "zero_f"], ["trap_zero"]),
                  helper.make_node("Add", [last, "trap_zero"], ["trapped"])]
        last = "trapped"
    nodes.append(helper.make_node("Reshape", [last, "logits_shape"], ["logits"]))
    nan_first = np.zeros(1025, np.float32)
    nan_first[0] = np.nan
    inits = [ints("flat_encoder", [128]), ints("flat_decoder", [WIDTH]), ints("j0", [0]), ints("j1", [1]),
             ints("j2", [2]), numpy_helper.from_array(np.array(0.0, np.float32), "zero_f"),
             numpy_helper.from_array(np.array(float(NEMOTRON_BLANK), np.float32), "blank_f"),
             numpy_helper.from_array(np.arange(1025, dtype=np.float32), "vocabulary"),
             ints("logits_shape", [1, 1, 1, 1025])]
    if variant == "ties":
        inits.append(numpy_helper.from_array(np.array(5.0, np.float32), "five"))
    if variant == "nan":
        inits.append(numpy_helper.from_array(nan_first, "nan_first"))
    if variant == "trap":
        inits += [numpy_helper.from_array(np.array([float(FAILING_TOKEN)], np.float32), "trap_token"),
                  ints("trap_five", [5]), ints("trap_one", [1])]
    return nodes, inits


def nemotron_joint(variant="normal"):
    nodes, inits = nemotron_joint_nodes(variant)
    outputs = [value("logits", TensorProto.FLOAT, [1, 1, 1, 1025])]
    if variant == "noLogits":
        nodes.append(helper.make_node("Identity", ["answer"], ["answer_only"]))
        outputs = [value("answer_only", TensorProto.FLOAT, [1])]
    return make_model(order_nodes(nodes, ["encoder", "decoder"] + [i.name for i in inits]),
                      [value("encoder", TensorProto.FLOAT, [1, 128, 1]), value("decoder", TensorProto.FLOAT, [1, WIDTH, 1])],
                      outputs, inits)


def nemotron_decoder_joint():
    decoder = nemotron_decoder()
    joint_nodes, joint_inits = nemotron_joint_nodes()
    nodes = list(decoder.graph.node) + [helper.make_node("Identity", ["decoder_out"], ["decoder"])] + joint_nodes
    inits = {i.name: i for i in decoder.graph.initializer}
    for init in joint_inits:
        if init.name in inits:
            raise ValueError("initializer %s in both graphs" % init.name)
        inits[init.name] = init
    inputs = list(decoder.graph.input) + [value("encoder", TensorProto.FLOAT, [1, 128, 1])]
    by_name = {o.name: o for o in decoder.graph.output}
    outputs = [value("logits", TensorProto.FLOAT, [1, 1, 1, 1025]), by_name["h_out"], by_name["c_out"]]
    return make_model(order_nodes(nodes, [i.name for i in inputs] + list(inits)), inputs, outputs,
                      list(inits.values()))


def write_nemotron_exports(root):
    base = os.path.join(root, "Nemotron")
    shutil.rmtree(base, ignore_errors=True)
    for export, (chunk_frames, pre_cache, metadata) in NEMOTRON_EXPORTS.items():
        folder = os.path.join(base, export)
        os.makedirs(os.path.join(folder, "encoder"))
        caches = metadata or BUILT_IN_CACHES
        write(folder, "preprocessor", nemotron_preprocessor())
        write(os.path.join(folder, "encoder"), "encoder_int8", nemotron_encoder(chunk_frames, pre_cache, caches))
        write(folder, "decoder", nemotron_decoder())
        write(folder, "joint", nemotron_joint())
        write(folder, "decoder_joint", nemotron_decoder_joint())
        with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
            json.dump(NEMOTRON_VOCABULARY, f, ensure_ascii=False, sort_keys=True)
        if metadata is not None:
            with open(os.path.join(folder, "metadata.json"), "w") as f:
                json.dump(metadata, f, indent=2, sort_keys=True)

    variants = os.path.join(root, "NemotronVariants")
    shutil.rmtree(variants, ignore_errors=True)
    os.makedirs(variants)
    chunk_frames, pre_cache, metadata = NEMOTRON_EXPORTS["1120ms"]
    write(variants, "PreprocessorFiveFrames", nemotron_preprocessor(frames=5))
    write(variants, "PreprocessorNoMel", renamed(nemotron_preprocessor(), {"mel": "spectrogram"}))
    write(variants, "PreprocessorPadded", nemotron_preprocessor(fixed_samples=chunk_frames * 160),
          {"outputs": [{"name": "mel", "dataType": "Float32", "shape": [1, 128, chunk_frames],
                        "strides": [128 * 120, 120, 1]}]})
    for variant, name in (("noEncoded", "EncoderNoEncoded"), ("noCacheOutputs", "EncoderNoCacheOutputs"),
                          ("noFrames", "EncoderNoFrames")):
        write(variants, name, nemotron_encoder(chunk_frames, pre_cache, metadata, variant))
    frames = chunk_frames // 8
    write(variants, "EncoderPadded", nemotron_encoder(chunk_frames, pre_cache, metadata),
          {"outputs": [{"name": "encoded", "dataType": "Float32", "shape": [1, 128, frames],
                        "strides": [128 * 16, 16, 1]}]})
    write(variants, "DecoderNoHOut", nemotron_decoder(with_h_out=False))
    write(variants, "JointNoLogits", nemotron_joint("noLogits"))
    write(variants, "JointTies", nemotron_joint("ties"))
    write(variants, "JointNaN", nemotron_joint("nan"))
    write(variants, "JointFailsOn77", nemotron_joint("trap"))


def multilingual_state_only(with_logits=False):
    """h_out = h_in + 1 and c_out = c_in; optionally fixed logits and two outputs of open size."""
    state = [2, 1, 640]
    nodes = [helper.make_node("Add", ["h_in", "one"], ["h_out"]),
             helper.make_node("Identity", ["c_in"], ["c_out"])]
    inputs = [value("h_in", TensorProto.FLOAT, state), value("c_in", TensorProto.FLOAT, state)]
    outputs = [value("h_out", TensorProto.FLOAT, state), value("c_out", TensorProto.FLOAT, state)]
    inits = [numpy_helper.from_array(np.array([1.0], np.float32), "one")]
    if with_logits:
        nodes += [helper.make_node("Reshape", ["h_in", "flat"], ["h_flat"]),
                  helper.make_node("Slice", ["h_flat", "i0", "i41"], ["first41"]),
                  helper.make_node("Reshape", ["first41", "logit_shape"], ["logits"]),
                  helper.make_node("Identity", ["x"], ["open_out"]),
                  helper.make_node("Identity", ["x"], ["stated_zero"])]
        inputs.append(value("x", TensorProto.FLOAT, [1, "N"]))
        outputs += [value("logits", TensorProto.FLOAT, [1, 1, 1, 41]),
                    value("open_out", TensorProto.FLOAT, [1, "N"]),
                    value("stated_zero", TensorProto.FLOAT, [1, "N"])]
        inits += [ints("flat", [-1]), ints("i0", [0]), ints("i41", [41]), ints("logit_shape", [1, 1, 1, 41])]
    return make_model(nodes, inputs, outputs, inits)


def write_package(root, name, graph_bytes):
    """An uncompiled package: a compiled folder without its header file."""
    folder = os.path.join(root, name + ".mlpackage")
    write_bundle(folder, graph_bytes)
    os.remove(os.path.join(folder, "coremldata.bin"))


def write_nemotron_multilingual_services(root):
    folder = os.path.join(root, "NemotronMultilingual", "Services")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    write(folder, "Preprocessor", nemotron_preprocessor())
    write(folder, "StateOnly", multilingual_state_only())
    write(folder, "WithLogits", multilingual_state_only(with_logits=True),
          {"outputs": [{"name": "stated_zero", "dataType": "Float32", "shape": [1, 0]}]})
    write_package(folder, "encoder", multilingual_state_only().SerializeToString())
    write_package(folder, "Broken", b"not a graph")


ML_CACHES = {"cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2]}
ML_VOCABULARY = {"0": "\u2581hello", "1": "\u2581world", "2": "s", "3": "\u2581bonjour", "30": "<en>", "31": "<fr>",
                 "32": "<>", "33": "de", "40": "<blank>"}
ML_METADATA = dict(ML_CACHES, chunk_mel_frames=112, pre_encode_cache=9, total_mel_frames=121, chunk_ms=1120,
                   vocab_size=40, blank_idx=40, encoder_dim=16, decoder_hidden=640, decoder_layers=2,
                   num_prompts=128, default_prompt_id=101,
                   prompt_dictionary={"en-US": 7, "de": 9, "fr": 12, "auto": 101},
                   lang_tag_token_ids=[30, 31, 32, 33, 34])
ML_LOGITS = 41
ML_BLANK = 40
ML_RESERVED_PROMPT = 66
ML_ENCODER_FAIL_CODE = 9
ML_FRAMES = 14


def ml_encoder(stateful=False, without=()):
    """Frame t of "encoded" [1, 16, 14] is rows 0-14 of mel column 9 + 8t and the prompt id; "encoder_proj"
    [1, 14, 640] holds the same values, then "prompt_id" and the channel cache's first value (diagnostics), then
    zeros; the caches come back plus 1. A stateful one keeps the channel and time caches as states. Frame 0
    holding ML_ENCODER_FAIL_CODE in channel 14 fails the run while the prompt is the reserved one."""
    nodes = [
        helper.make_node("Slice", ["mel", "s_first", "s_last", "s_axes", "s_steps"], ["frames"]),
        helper.make_node("Cast", ["prompt_id"], ["prompt_float"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["prompt_float", "prompt_cell"], ["prompt_cell_value"]),
        helper.make_node("Expand", ["prompt_cell_value", "prompt_row"], ["prompt_channel"]),
        helper.make_node("Concat", ["frames", "prompt_channel"], ["encoded_raw"], axis=1),
        # Frame 0 holding the encoder's failure code while the prompt is the reserved one fails the run.
        helper.make_node("Slice", ["encoded_raw", "trap_code_first", "trap_code_last"], ["trap_code"]),
        helper.make_node("Slice", ["encoded_raw", "trap_prompt_first", "trap_prompt_last"], ["trap_prompt"]),
        helper.make_node("Equal", ["trap_code", "trap_code_value"], ["trap_code_hit"]),
        helper.make_node("Equal", ["trap_prompt", "trap_reserved"], ["trap_prompt_hit"]),
        helper.make_node("And", ["trap_code_hit", "trap_prompt_hit"], ["trap_armed"]),
        helper.make_node("Cast", ["trap_armed"], ["trap_armed_i"], to=TensorProto.INT64),
        helper.make_node("Mul", ["trap_armed_i", "trap_far"], ["trap_index"]),
        helper.make_node("Reshape", ["trap_index", "trap_one"], ["trap_index_flat"]),
        helper.make_node("Gather", ["trap_table", "trap_index_flat"], ["trap_value"], axis=0),
        helper.make_node("Mul", ["trap_value", "trap_zero"], ["trap_nothing"]),
        helper.make_node("Add", ["encoded_raw", "trap_nothing"], ["encoded"]),
        helper.make_node("Transpose", ["encoded"], ["by_time"], perm=[0, 2, 1]),
        helper.make_node("Reshape", ["cache_channel", "flat"], ["channel_flat"]),
        helper.make_node("Slice", ["channel_flat", "z1", "o1"], ["channel_first"]),
        helper.make_node("Concat", ["prompt_float", "channel_first"], ["diagnostics"], axis=0),
        helper.make_node("Reshape", ["diagnostics", "diag_shape"], ["diag_row"]),
        helper.make_node("Expand", ["diag_row", "diag_grid"], ["diag_rows"]),
        helper.make_node("Concat", ["by_time", "diag_rows"], ["proj_head"], axis=2),
        helper.make_node("Pad", ["proj_head", "proj_pads"], ["encoder_proj"]),
        helper.make_node("Add", ["cache_channel", "one"], ["channel_next"]),
        helper.make_node("Add", ["cache_time", "one"], ["time_next"]),
        helper.make_node("Add", ["cache_len", "one_i32"], ["cache_len_out"]),
    ]
    inits = [ints("s_first", [0, 9]), ints("s_last", [15, 9 + 8 * ML_FRAMES]), ints("s_axes", [1, 2]),
             ints("prompt_cell", [1, 1, 1]), ints("prompt_row", [1, 1, ML_FRAMES]),
             ints("trap_code_first", [0, 14, 0]), ints("trap_code_last", [1, 15, 1]),
             ints("trap_prompt_first", [0, 15, 0]), ints("trap_prompt_last", [1, 16, 1]),
             numpy_helper.from_array(np.array(float(ML_ENCODER_FAIL_CODE), np.float32), "trap_code_value"),
             numpy_helper.from_array(np.array(float(ML_RESERVED_PROMPT), np.float32), "trap_reserved"),
             ints("trap_far", [1000]), ints("trap_one", [1]),
             numpy_helper.from_array(np.array([0.0], np.float32), "trap_table"),
             numpy_helper.from_array(np.array(0.0, np.float32), "trap_zero"),
             ints("s_steps", [1, 8]), ints("flat", [-1]), ints("z1", [0]), ints("o1", [1]),
             ints("diag_shape", [1, 1, 2]), ints("diag_grid", [1, ML_FRAMES, 2]),
             ints("proj_pads", [0, 0, 0, 0, 0, 640 - 18]),
             numpy_helper.from_array(np.array(1.0, np.float32), "one"),
             numpy_helper.from_array(np.array([1], np.int32), "one_i32")]
    inputs = [value("mel", TensorProto.FLOAT, [1, 128, 121]), value("mel_length", TensorProto.INT32, [1]),
              value("cache_channel", TensorProto.FLOAT, ML_CACHES["cache_channel_shape"]),
              value("cache_time", TensorProto.FLOAT, ML_CACHES["cache_time_shape"]),
              value("cache_len", TensorProto.INT32, [1]), value("prompt_id", TensorProto.INT32, [1])]
    outputs = [value("encoded", TensorProto.FLOAT, [1, 16, ML_FRAMES]),
               value("encoder_proj", TensorProto.FLOAT, [1, ML_FRAMES, 640])]
    if stateful:
        nodes += [helper.make_node("Identity", ["channel_next"], ["cache_channel__next"]),
                  helper.make_node("Identity", ["time_next"], ["cache_time__next"])]
        outputs += [value("cache_channel__next", TensorProto.FLOAT, ML_CACHES["cache_channel_shape"]),
                    value("cache_time__next", TensorProto.FLOAT, ML_CACHES["cache_time_shape"])]
    else:
        nodes += [helper.make_node("Identity", ["channel_next"], ["cache_channel_out"]),
                  helper.make_node("Identity", ["time_next"], ["cache_time_out"])]
        outputs += [value("cache_channel_out", TensorProto.FLOAT, ML_CACHES["cache_channel_shape"]),
                    value("cache_time_out", TensorProto.FLOAT, ML_CACHES["cache_time_shape"])]
    outputs.append(value("cache_len_out", TensorProto.INT32, [1]))
    outputs = [output for output in outputs if output.name not in without]
    return make_model(nodes, inputs, outputs, inits)


ML_STATES_METADATA = {"states": [{"name": "cache_channel", "dataType": "Float32",
                                  "shape": ML_CACHES["cache_channel_shape"]},
                                 {"name": "cache_time", "dataType": "Float32", "shape": ML_CACHES["cache_time_shape"]}]}



# The frame's channel 14 names the model that fails (while the prompt id is the reserved one).
ML_FAIL_CODES = {"joint": 1, "argmax": 2, "merged": 3, "noencproj": 4, "batched": 5}
ML_STATE = [2, 1, 640]


def ml_chain_nodes(frames, fed, code):
    """Nodes from `frames` [R, 16] and the fed token `fed` [1 or R, 1] (float) to "answer" [R, 1] (float).

    A frame scripts a chain: channel 0 holds n, channels 1 ... n the frame's tokens. The answer is the token after the
    fed one in the list, the list's first token when the fed one is not in it, and the blank after the last token or
    at once when n is 0. A frame whose channel 14 holds `code` while channel 15 (the prompt id the encoder copies
    there) holds the reserved prompt fails the run: a Gather out of range."""
    def node(op, inputs, outputs, **attributes):
        return helper.make_node(op, inputs, outputs, **attributes)
    nodes = [
        node("Slice", [frames, "c_i0", "c_i1", "c_ax1"], ["c_n"]),
        node("Slice", [frames, "c_i1", "c_i12", "c_ax1"], ["c_list"]),
        node("Shape", ["c_n"], ["c_column_shape"]),
        node("Expand", ["c_blank", "c_column_shape"], ["c_blank_col"]),
        node("Add", ["c_n", "c_half"], ["c_n_half"]),
        node("Less", ["c_positions", "c_n_half"], ["c_listed"]),
        node("Equal", ["c_list", fed], ["c_same"]),
        node("And", ["c_same", "c_listed"], ["c_match"]),
        node("Cast", ["c_match"], ["c_match_f"], to=TensorProto.FLOAT),
        node("ReduceMax", ["c_match_f"], ["c_found_f"], axes=[1], keepdims=1),
        node("ArgMax", ["c_match_f"], ["c_pos"], axis=1, keepdims=1),
        node("Add", ["c_pos", "c_one_i"], ["c_next"]),
        node("Concat", ["c_list", "c_blank_col"], ["c_padded"], axis=1),
        node("GatherElements", ["c_padded", "c_next"], ["c_after"], axis=1),
        node("Cast", ["c_next"], ["c_next_f"], to=TensorProto.FLOAT),
        node("Less", ["c_next_f", "c_n"], ["c_has_next"]),
        node("Where", ["c_has_next", "c_after", "c_blank_col"], ["c_answer_found"]),
        node("Slice", ["c_list", "c_i0", "c_i1", "c_ax1"], ["c_first"]),
        node("Less", ["c_half", "c_n"], ["c_nonempty"]),
        node("Where", ["c_nonempty", "c_first", "c_blank_col"], ["c_answer_new"]),
        node("Greater", ["c_found_f", "c_half"], ["c_found"]),
        node("Where", ["c_found", "c_answer_found", "c_answer_new"], ["c_answer_raw"]),
        node("Slice", [frames, "c_i14", "c_i15", "c_ax1"], ["c_code"]),
        node("Slice", [frames, "c_i15", "c_i16", "c_ax1"], ["c_prompt"]),
        node("Equal", ["c_code", "c_code_value"], ["c_code_hit"]),
        node("Equal", ["c_prompt", "c_reserved"], ["c_prompt_hit"]),
        node("And", ["c_code_hit", "c_prompt_hit"], ["c_armed"]),
        node("Cast", ["c_armed"], ["c_armed_i"], to=TensorProto.INT64),
        node("Mul", ["c_armed_i", "c_far"], ["c_trap_index"]),
        node("Gather", ["c_trap_table", "c_trap_index"], ["c_trap"], axis=0),
        node("Mul", ["c_trap", "c_zero"], ["c_trap_zero"]),
        node("Add", ["c_answer_raw", "c_trap_zero"], ["answer"]),
    ]
    scalar = lambda name, v: numpy_helper.from_array(np.array(v, np.float32), name)
    inits = [ints("c_i0", [0]), ints("c_i1", [1]), ints("c_i12", [12]), ints("c_i14", [14]), ints("c_i15", [15]),
             ints("c_i16", [16]), ints("c_ax1", [1]), scalar("c_half", 0.5), scalar("c_zero", 0.0),
             numpy_helper.from_array(np.array([[float(ML_BLANK)]], np.float32), "c_blank"),
             numpy_helper.from_array(np.arange(1, 12, dtype=np.float32), "c_positions"),
             numpy_helper.from_array(np.array(1, np.int64), "c_one_i"),
             scalar("c_code_value", float(code)), scalar("c_reserved", float(ML_RESERVED_PROMPT)),
             numpy_helper.from_array(np.array(1000, np.int64), "c_far"),
             numpy_helper.from_array(np.array([0.0], np.float32), "c_trap_table")]
    return nodes, inits


def ml_fed_from_token():
    """"token" Int32 [1, 1] as the float "fed" [1, 1]."""
    return [helper.make_node("Cast", ["token"], ["fed"], to=TensorProto.FLOAT)], []


def ml_fed_from_decoder():
    """Channel 0 of "decoder" [1, 640, 1] as "fed" [1, 1]."""
    return ([helper.make_node("Reshape", ["decoder", "f_flat"], ["f_decoder"]),
             helper.make_node("Slice", ["f_decoder", "f_i0", "f_i1"], ["f_first"]),
             helper.make_node("Reshape", ["f_first", "f_cell"], ["fed"])],
            [ints("f_flat", [-1]), ints("f_i0", [0]), ints("f_i1", [1]), ints("f_cell", [1, 1])])


def ml_frames_from(source, rows):
    """The first 16 channels of `source` ([1, 16, 1] "encoder", or [1, rows, 640] "encoder_proj") as "frames"."""
    if source == "encoder":
        return [helper.make_node("Reshape", ["encoder", "r_grid"], ["frames"])], [ints("r_grid", [1, 16])]
    return ([helper.make_node("Reshape", ["encoder_proj", "r_grid"], ["r_rows"]),
             helper.make_node("Slice", ["r_rows", "r_i0", "r_i16", "r_ax1"], ["frames"])],
            [ints("r_grid", [rows, 640]), ints("r_i0", [0]), ints("r_i16", [16]), ints("r_ax1", [1])])


def ml_state_nodes():
    """The prediction state: h_out = h_in + 1 (it counts steps), every value of c_out the fed token."""
    return ([helper.make_node("Add", ["h_in", "s_one"], ["h_out"]),
             helper.make_node("Reshape", ["fed", "s_cell"], ["s_fed"]),
             helper.make_node("Expand", ["s_fed", "s_state"], ["c_out"])],
            [numpy_helper.from_array(np.array(1.0, np.float32), "s_one"), ints("s_cell", [1, 1, 1]),
             ints("s_state", ML_STATE)])


def ml_logits_nodes(rows, logits="onehot"):
    """"logits" [1, rows, 1, 41] of "answer": one-hot; "ties" adds the same score at answer + 1 (the lower id must
    win); "nan" puts NaN at index 39 besides the answer; "nanrows" makes a row NaN throughout when its answer is 39;
    "flat" gives [41 * rows]; "float16" the one-hot as Float16."""
    nodes = [helper.make_node("Equal", ["l_vocabulary", "answer"], ["l_hit"]),
             helper.make_node("Cast", ["l_hit"], ["l_hot"], to=TensorProto.FLOAT)]
    inits = [numpy_helper.from_array(np.arange(ML_LOGITS, dtype=np.float32), "l_vocabulary"),
             ints("l_shape", [rows * ML_LOGITS] if logits == "flat" else [1, rows, 1, ML_LOGITS])]
    last = "l_hot"
    if logits == "ties":
        nodes += [helper.make_node("Add", ["answer", "l_one"], ["l_echo"]),
                  helper.make_node("Equal", ["l_vocabulary", "l_echo"], ["l_echo_hit"]),
                  helper.make_node("Cast", ["l_echo_hit"], ["l_echo_hot"], to=TensorProto.FLOAT),
                  helper.make_node("Add", ["l_hot", "l_echo_hot"], ["l_tied"])]
        inits.append(numpy_helper.from_array(np.array(1.0, np.float32), "l_one"))
        last = "l_tied"
    elif logits == "nan":
        nan_spot = np.zeros(ML_LOGITS, np.float32)
        nan_spot[39] = np.nan
        nodes.append(helper.make_node("Add", ["l_hot", "l_nan_spot"], ["l_with_nan"]))
        inits.append(numpy_helper.from_array(nan_spot, "l_nan_spot"))
        last = "l_with_nan"
    elif logits == "nanrows":
        nodes += [helper.make_node("Equal", ["answer", "l_nan_answer"], ["l_nan_row"]),
                  helper.make_node("Where", ["l_nan_row", "l_nan", "l_hot"], ["l_nan_rows"])]
        inits += [numpy_helper.from_array(np.array(39.0, np.float32), "l_nan_answer"),
                  numpy_helper.from_array(np.array(np.nan, np.float32), "l_nan")]
        last = "l_nan_rows"
    nodes.append(helper.make_node("Reshape", [last, "l_shape"], ["l_logits"]))
    if logits == "float16":
        nodes.append(helper.make_node("Cast", ["l_logits"], ["logits"], to=TensorProto.FLOAT16))
    else:
        nodes.append(helper.make_node("Identity", ["l_logits"], ["logits"]))
    return nodes, inits


def ml_decode_model(kind, k=4, flat=False, logits="onehot", token_type=TensorProto.INT32, decoder_steps=1,
                    without=()):
    """A decoding model of the multilingual set with its real interface, answering by the frame's chain.

    Variants: the "logits" forms of ml_logits_nodes, a Float32 "token_id", a "decoder_out" of two steps (the second
    -1 throughout) and any outputs left out."""
    token_inputs = [value("token", TensorProto.INT32, [1, 1]), value("token_length", TensorProto.INT32, [1]),
                    value("h_in", TensorProto.FLOAT, ML_STATE), value("c_in", TensorProto.FLOAT, ML_STATE)]
    state_outputs = [value("h_out", TensorProto.FLOAT, ML_STATE), value("c_out", TensorProto.FLOAT, ML_STATE)]
    parts = []
    if kind == "decoder":
        parts += [ml_fed_from_token(), ml_state_nodes(),
                  ([helper.make_node("Reshape", ["h_in", "d_flat"], ["d_h"]),
                    helper.make_node("Slice", ["d_h", "d_i0", "d_i1"], ["d_h0"]),
                    helper.make_node("Add", ["d_h0", "s_one"], ["d_count"]),
                    helper.make_node("Reshape", ["fed", "d_one"], ["d_fed"]),
                    helper.make_node("Concat", ["d_fed", "d_count", "d_rest"], ["d_column"], axis=0),
                    helper.make_node("Reshape", ["d_column", "d_shape"], ["d_step"]),
                    helper.make_node("Concat", ["d_step"] + ["d_stale"] * (decoder_steps - 1), ["decoder_out"],
                                     axis=2)],
                   [ints("d_flat", [-1]), ints("d_i0", [0]), ints("d_i1", [1]), ints("d_one", [1]),
                    numpy_helper.from_array(np.zeros(638, np.float32), "d_rest"), ints("d_shape", [1, 640, 1]),
                    numpy_helper.from_array(np.full((1, 640, 1), -1.0, np.float32), "d_stale")])]
        inputs = token_inputs
        outputs = [value("decoder_out", TensorProto.FLOAT, [1, 640, decoder_steps])] + state_outputs
    else:
        rows = k if kind == "batched" else 1
        source = "encoder" if kind in ("joint", "argmax", "merged") else "encoder_proj"
        takes_token = kind in ("argmax", "merged", "noencproj")
        parts += [ml_fed_from_token() if takes_token else ml_fed_from_decoder(), ml_frames_from(source, rows),
                  ml_chain_nodes("frames", "fed", ML_FAIL_CODES[kind])]
        inputs = list(token_inputs) if takes_token else []
        if source == "encoder":
            inputs.append(value("encoder", TensorProto.FLOAT, [1, 16, 1]))
        else:
            inputs.append(value("encoder_proj", TensorProto.FLOAT,
                                [k * 640] if flat else [1, rows, 640]))
        if not takes_token:
            inputs.append(value("decoder", TensorProto.FLOAT, [1, 640, 1]))
        if kind == "argmax":
            parts.append(([helper.make_node("Reshape", ["answer", "t_one"], ["t_answer"]),
                           helper.make_node("Cast", ["t_answer"], ["token_id"], to=token_type)],
                          [ints("t_one", [1])]))
            outputs = [value("token_id", token_type, [1])]
        else:
            parts.append(ml_logits_nodes(rows, logits))
            shape = [rows * ML_LOGITS] if logits == "flat" else [1, rows, 1, ML_LOGITS]
            outputs = [value("logits", TensorProto.FLOAT16 if logits == "float16" else TensorProto.FLOAT, shape)]
        if takes_token:
            parts.append(ml_state_nodes())
            outputs += state_outputs
    nodes = [n for part_nodes, _ in parts for n in part_nodes]
    inits = [i for _, part_inits in parts for i in part_inits]
    outputs = [output for output in outputs if output.name not in without]
    if not outputs:  # a graph needs an output: the answer under another name
        nodes.append(helper.make_node("Identity", ["answer"], ["answer_only"]))
        outputs = [value("answer_only", TensorProto.FLOAT, [rows, 1])]
    ordered = order_nodes(nodes, [i.name for i in inputs] + [i.name for i in inits])
    return make_model(ordered, inputs, outputs, inits)


ML_DECODE_NAMES = {"decoder": "decoder", "joint": "joint", "argmax": "decoder_joint_argmax",
                   "merged": "decoder_joint", "noencproj": "decoder_joint_noencproj",
                   "batched": "joint_noencproj_batched"}

# Variant folders: the decode models each one ships ("+pkg" as a package).
ML_VARIANTS = {
    "Minimal": [],
    "Complete": ["decoder", "joint", "argmax", "merged", "batched"],
    "ArgmaxBatched": ["argmax", "batched"],
    "MergedOnly": ["merged"],
    "NoEncProjMerged": ["noencproj", "merged"],
    "NoEncProjPackage": ["noencproj+pkg"],
    "DecoderOnly": ["decoder"],
    "BarePair": ["decoder", "joint"],
    "BatchedFlat": ["batched1d"],
    "Stateful": ["argmax"],
    # Encoders without one output (ML_ENCODER_WITHOUT).
    "NoProjection": ["decoder", "joint", "argmax", "batched"],
    "NoProjectionNoEncProj": ["noencproj"],
    "NoCacheTime": ["argmax"],
    "NoEncoded": ["argmax"],
}
ML_ENCODER_WITHOUT = {"NoProjection": ("encoder_proj",), "NoProjectionNoEncProj": ("encoder_proj",),
                      "NoCacheTime": ("cache_time_out",), "NoEncoded": ("encoded",)}


def write_nemotron_multilingual_variants(root):
    base = os.path.join(root, "NemotronMultilingual", "Variants")
    shutil.rmtree(base, ignore_errors=True)
    for name, models in ML_VARIANTS.items():
        folder = os.path.join(base, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "metadata.json"), "w") as f:
            json.dump(ML_METADATA, f, indent=2, sort_keys=True)
        with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
            json.dump(ML_VOCABULARY, f, ensure_ascii=False, sort_keys=True)
        write(folder, "preprocessor", nemotron_preprocessor())
        if name == "Stateful":
            write(folder, "encoder", ml_encoder(stateful=True), ML_STATES_METADATA)
        else:
            write(folder, "encoder", ml_encoder(without=ML_ENCODER_WITHOUT.get(name, ())))
        for entry in models:
            kind, package = entry.replace("+pkg", ""), entry.endswith("+pkg")
            model = ml_decode_model("batched", flat=True) if kind == "batched1d" else ml_decode_model(kind)
            kind = "batched" if kind == "batched1d" else kind
            if package:
                write_package(folder, ML_DECODE_NAMES[kind], model.SerializeToString())
            else:
                write(folder, ML_DECODE_NAMES[kind], model)


# Decoding models beside the variant folders, for model sets only a hand-filled record makes.
ML_DECODE_MODELS = {
    "ArgmaxFloatTokenId": dict(kind="argmax", token_type=TensorProto.FLOAT),
    "DecoderTwoSteps": dict(kind="decoder", decoder_steps=2),
    "JointTies": dict(kind="joint", logits="ties"),
    "JointNaN": dict(kind="joint", logits="nan"),
    "JointFlatLogits": dict(kind="joint", logits="flat"),
    "BatchedK8": dict(kind="batched", k=8),
    "BatchedFloat16": dict(kind="batched", logits="float16"),
    "BatchedNaNRows": dict(kind="batched", logits="nanrows"),
}
for _kind, _outputs in (("argmax", ("token_id", "h_out", "c_out")), ("merged", ("logits", "h_out", "c_out")),
                        ("noencproj", ("logits", "h_out", "c_out")), ("decoder", ("decoder_out", "h_out", "c_out")),
                        ("joint", ("logits",)), ("batched", ("logits",))):
    for _output in _outputs:
        _name = _kind.capitalize() + "Without" + "".join(p.capitalize() for p in _output.split("_"))
        ML_DECODE_MODELS[_name] = dict(kind=_kind, without=(_output,))


def write_nemotron_multilingual_decode_models(root):
    folder = os.path.join(root, "NemotronMultilingual", "DecodeModels")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, arguments in ML_DECODE_MODELS.items():
        write(folder, name, ml_decode_model(**arguments))


# The unified tone set: eight tokens below the blank, the last one the failing token.
UNIFIED_BLANK = 1024
UNIFIED_TONE_TOKENS = (300, 301, 302, 303, 304, 305, 25, FAILING_TOKEN)
UNIFIED_VOCABULARY = {"0": "\u2581hello", "1": "\u2581world", "2": "s", "7": "\u2581again", "25": "ed",
                      "77": "\u2581trap"}
UNIFIED_VOCABULARY.update({str(token): "\u2581w%d" % token for token in range(300, 306)})
UNIFIED_OFFLINE_WINDOW = 240000
# context suffix: window samples
UNIFIED_CONTEXTS = {"70_13_13": 122880, "70_7_7": 107520, "70_7_1": 99840, "70_2_2": 94720}
# A normalised level above 1 sounds: a bin that never changes within a window (digital silence)
# normalises to values below 1 in size, whatever rounding leaves of its mean.
UNIFIED_LEVEL_THRESHOLD = 1.0


def slaney_mel_centres(bands=128, rate=16000, top=8000.0):
    """The centre frequencies of the recognizers' mel filterbank (linear below 1 kHz, logarithmic above)."""
    step = np.log(6.4) / 27.0
    to_mel = lambda hz: hz / (200.0 / 3) if hz < 1000 else 15.0 + np.log(hz / 1000.0) / step
    to_hz = lambda mel: 1000.0 * np.exp((mel - 15.0) * step) if mel >= 15.0 else mel * 200.0 / 3
    edges = [to_hz(to_mel(0.0) + i * (to_mel(top) - to_mel(0.0)) / (bands + 1)) for i in range(bands + 2)]
    return np.array(edges[1:-1])


def unified_tone_encoder(window_samples, variant="normal"):
    """The unified encoder for windows of `window_samples`: it reads the normalised mel bins nearest the eight
    tones at the middle of every encoder frame (mel frame 8t + 4) and answers, in slot A, the token of the
    loudest tone where its level passes the threshold, the blank in slot B; "encoder_length" is
    ceil(mel_length / 8). Variants: "noLength" without "encoder_length", "overlong" reporting 1000 frames more
    than it has, "flat" with "encoder" as [1024, T], "tripwire" failing whenever the last tone (the failing
    token) sounds in the window."""
    mel_frames = window_samples // 160 + 1
    frames = (mel_frames + 7) // 8
    centres = slaney_mel_centres()
    bins = [int(np.argmin(np.abs(centres - tone))) for tone in TONES]
    nodes = [
        helper.make_node("Pad", ["mel", "time_pads"], ["mel_padded"]),
        helper.make_node("Gather", ["mel_padded", "tone_bins"], ["tone_rows"], axis=1),
        helper.make_node("Reshape", ["tone_rows", "frame_grid"], ["by_frame"]),
        helper.make_node("Slice", ["by_frame", "i4", "i5", "i2"], ["middles"]),
        helper.make_node("Reshape", ["middles", "level_grid"], ["tone_levels"]),
        helper.make_node("Transpose", ["tone_levels"], ["levels"], perm=[1, 0]),
        helper.make_node("Cast", ["mel_length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["length_f", "seven"], ["rounded_up"]),
        helper.make_node("Div", ["rounded_up", "eight"], ["frames_f"]),
        helper.make_node("Cast", ["frames_f"], ["frame_count"], to=TensorProto.INT32),
    ]
    answer_nodes, answer_inits = tone_answer_nodes("levels", frames, UNIFIED_TONE_TOKENS, UNIFIED_BLANK,
                                                   UNIFIED_LEVEL_THRESHOLD, slot_b="blank")
    if variant == "flat":
        # "encoder" as [1024, frames]: the last answer node writes the three-dimensional form first.
        answer_nodes[-1].output[0] = "encoder_3d"
        answer_nodes.append(helper.make_node("Reshape", ["encoder_3d", "flat_shape"], ["encoder"]))
        answer_inits.append(ints("flat_shape", [1024, frames]))
    nodes += answer_nodes
    inits = [ints("time_pads", [0, 0, 0, 0, 0, 8 * frames - mel_frames]), ints("tone_bins", bins),
             ints("frame_grid", [len(TONES), frames, 8]), ints("i4", [4]), ints("i5", [5]), ints("i2", [2]),
             ints("level_grid", [len(TONES), frames]),
             numpy_helper.from_array(np.array(7.0, np.float32), "seven"),
             numpy_helper.from_array(np.array(8.0, np.float32), "eight")] + answer_inits
    outputs = [value("encoder", TensorProto.FLOAT, [1024, frames] if variant == "flat" else [1, 1024, frames])]
    if variant == "tripwire":
        # "encoder_length" goes through a Reshape to [1], or to [6] when the failing token sounds.
        nodes += [
            helper.make_node("Equal", ["token", "trap_token"], ["trap_frames"]),
            helper.make_node("Cast", ["trap_frames"], ["trap_frames_i"], to=TensorProto.INT64),
            helper.make_node("Reshape", ["trap_frames_i", "trap_row"], ["trap_row_i"]),
            helper.make_node("ReduceMax", ["trap_row_i"], ["trap_hit"], axes=[1], keepdims=0),
            helper.make_node("Mul", ["trap_hit", "five"], ["trap_extra"]),
            helper.make_node("Add", ["trap_extra", "one_i"], ["trap_shape"]),
            helper.make_node("Reshape", ["frame_count", "trap_shape"], ["encoder_length"]),
        ]
        inits += [numpy_helper.from_array(np.array(float(FAILING_TOKEN), np.float32), "trap_token"),
                  ints("trap_row", [1, frames]), ints("five", [5]), ints("one_i", [1])]
    elif variant == "overlong":
        nodes.append(helper.make_node("Add", ["frame_count", "excess"], ["encoder_length"]))
        inits.append(numpy_helper.from_array(np.array([1000], np.int32), "excess"))
    elif variant != "noLength":
        nodes.append(helper.make_node("Identity", ["frame_count"], ["encoder_length"]))
    if variant != "noLength":
        outputs.append(value("encoder_length", TensorProto.INT32, [1]))
    return make_model(nodes,
                      [value("mel", TensorProto.FLOAT, [1, 128, mel_frames]),
                       value("mel_length", TensorProto.INT32, [1])],
                      outputs, inits)


def unified_permuted_layout(window_samples):
    """metadata.json laying "encoder" out frame by frame (channel stride 1, frame stride 1024)."""
    frames = (window_samples // 160 + 8) // 8
    return {"outputs": [{"name": "encoder", "dataType": "Float32", "shape": [1, 1024, frames],
                         "strides": [1024 * frames, 1, 1024]}]}


def write_unified_repository(root):
    """The unified model set: the single-step networks, the tone encoders (offline and every streaming
    context, both precisions), a small vocabulary and metadata; beside it the encoder variants."""
    folder = os.path.join(root, "UnifiedRepository")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    write(folder, "parakeet_unified_decoder", decoder_model(2))
    write(folder, "parakeet_unified_joint_decision_single_step", joint_model(1024))
    offline = unified_tone_encoder(UNIFIED_OFFLINE_WINDOW)
    write(folder, "parakeet_unified_encoder_int8", offline)
    write(folder, "parakeet_unified_encoder", offline)
    for suffix, window in UNIFIED_CONTEXTS.items():
        streaming = unified_tone_encoder(window)
        write(folder, "parakeet_unified_encoder_streaming_%s_int8" % suffix, streaming)
        write(folder, "parakeet_unified_encoder_streaming_%s" % suffix, streaming)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(UNIFIED_VOCABULARY, f, ensure_ascii=False, sort_keys=True)
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"blank_idx": UNIFIED_BLANK, "sample_rate": 16000}, f, indent=2, sort_keys=True)

    variants = os.path.join(root, "UnifiedVariants")
    shutil.rmtree(variants, ignore_errors=True)
    os.makedirs(variants)
    for kind, window in (("Offline", UNIFIED_OFFLINE_WINDOW), ("Streaming", UNIFIED_CONTEXTS["70_13_13"])):
        write(variants, kind + "EncoderNoLength", unified_tone_encoder(window, "noLength"))
        write(variants, kind + "EncoderTripwire", unified_tone_encoder(window, "tripwire"))
        write(variants, kind + "EncoderPermuted", unified_tone_encoder(window), unified_permuted_layout(window))
    streaming = UNIFIED_CONTEXTS["70_13_13"]
    write(variants, "StreamingEncoderOverlong", unified_tone_encoder(streaming, "overlong"))
    write(variants, "StreamingEncoderFlat", unified_tone_encoder(streaming, "flat"))


def write(root, name, model, metadata=None):
    write_bundle(os.path.join(root, name + ".mlmodelc"), model.SerializeToString(), metadata)


def main():
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    write(root, "DecoderTime3", time3_decoder_model())
    write(root, "DecoderTime3Padded", time3_decoder_model(),
          {"outputs": [{"name": "decoder", "dataType": "Float32", "shape": [1, WIDTH, 3],
                        "strides": [WIDTH * 4, 4, 1]}]})
    write(root, "Joint512NoTokenId", joint_without("token_id"))
    write(root, "Joint512FailsOn%d" % FAILING_TOKEN, joint_failing_on(FAILING_TOKEN))
    write(root, "Joint1024NoTokenId", joint_without("token_id", 1024))
    write(root, "Joint1024NoTokenProb", joint_without("token_prob", 1024))
    write(root, "Joint1024FailsOn%d" % FAILING_TOKEN, joint_failing_on(FAILING_TOKEN, 1024))
    write(root, "Decoder2NoHOut", decoder_without("h_out"))
    write_unified_repository(root)
    write(root, "Fused512", fused_model())
    write_eou_repositories(root)
    write_nemotron_exports(root)
    write_nemotron_multilingual_services(root)
    write_nemotron_multilingual_variants(root)
    write_nemotron_multilingual_decode_models(root)


if __name__ == "__main__":
    main()

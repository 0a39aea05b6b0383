#!/usr/bin/python3
"""Makes scripted Paraformer and SenseVoice model sets for the recognizers' tests.

usage: make_paraformer_sensevoice_models.py OUTPUT_FOLDER

The samples script the models. Both preprocessors divide "waveform" [1, N] by 32768 and cut it into frames of
560 values ("features" [1, N / 560, 560]), so the recognizer's scaling by 32768
gives back the samples: a frame's channel 0 and channel 1 are its first two samples (a partial last frame is
dropped).

Paraformer: the encoder copies each frame's first 512 values ("enc_out" [1, B, 512]); "ParaformerCifAlphas"
gives channel 0 of each row as "alphas"; the decoder's "logits" [1, 128, 16] row k is -|v - ac[k, 1] / ac[k, 0]|
over the ids v, so frames of weight w carrying id * w in channel 1 fire embeddings that decode to id.
SenseVoice: the encoder's "ctc_logits" [1, B + 4, 64] are -|v - p| with p = 40 + language, 40 + textnorm, 0, 0,
then each frame's channel 1.

Paraformer/Repository/        the six bundles and "vocab.json" (array form), as the hub serves them
Paraformer/Variants/<name>/   the int8 set with one model changed (see PARAFORMER_VARIANTS)
Paraformer/Package/           the int8 set whose preprocessor is only a package (graph and metadata)
Paraformer/BrokenPackage/     the same with a package whose graph is garbage
SenseVoice/Repository/        the preprocessor, the three encoders and "vocab.json" (object form)
SenseVoice/Variants/<name>/   the fp16 set with one model changed (see SENSEVOICE_VARIANTS)
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper

from make_model_bundles import write_bundle

OPSET = [helper.make_opsetid("", 17)]
FLOAT = TensorProto.FLOAT
INT32 = TensorProto.INT32

PARAFORMER_V = 16
PARAFORMER_VOCAB = ["<blank>", "<s>", "</s>", "\u2581hello", "\u2581world", "你", "好", "\u2581seven", "\t",
                    "\u2581nine", "\n"]
SENSEVOICE_V = 64
SENSEVOICE_VOCAB = {"0": "<blank>", "3": "\u2581hello", "4": "\u2581world", "5": "你", "7": "好",
                    "9": " <|EMO|> ", "40": "<|zh|>", "43": "\u2581L3", "45": "\u2581N5", "55": "<|withitn|>",
                    "x": "not an id"}


def value(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def graph_bytes(nodes, inputs, outputs, initializers):
    graph = helper.make_graph(nodes, "scripted", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model.SerializeToString()


def preprocessor(output="features", width=560):
    """Whole frames of `width` values; a partial last frame is dropped."""
    nodes = [helper.make_node("Shape", ["waveform"], ["shape"]),
             helper.make_node("Gather", ["shape", "one"], ["n"]),
             helper.make_node("Div", ["n", "width"], ["whole"]),
             helper.make_node("Mul", ["whole", "width"], ["used"]),
             helper.make_node("Slice", ["waveform", "zero", "used", "one"], ["cut"]),
             helper.make_node("Div", ["cut", "scale"], ["scaled"]),
             helper.make_node("Reshape", ["scaled", "frames"], [output])]
    initializers = [const("scale", np.float32(32768.0)), const("frames", np.array([1, -1, width], np.int64)),
                    const("one", np.array([1], np.int64)), const("zero", np.array([0], np.int64)),
                    const("width", np.array([width], np.int64))]
    return graph_bytes(nodes, [value("waveform", FLOAT, [1, "N"])], [value(output, FLOAT, [1, "T", width])],
                       initializers)


def channels(source, first, last, target):
    """target = source[:, :, first:last]"""
    return [helper.make_node("Slice", [source, target + "_s", target + "_e", target + "_a"], [target])], [
        const(target + "_s", np.array([first], np.int64)), const(target + "_e", np.array([last], np.int64)),
        const(target + "_a", np.array([2], np.int64))]


def paraformer_encoder(output="enc_out", width=512):
    nodes, initializers = channels("speech", 0, width, output)
    return graph_bytes(nodes, [value("speech", FLOAT, [1, "B", 560]), value("speech_lengths", INT32, [1])],
                       [value(output, FLOAT, [1, "B", width])], initializers)


def cif_alphas(output="alphas", frames=None):
    nodes, initializers = channels("enc_out", 0, 1, "channel0")
    nodes.append(helper.make_node("Squeeze", ["channel0", "axis"], ["all_alphas" if frames else output]))
    initializers.append(const("axis", np.array([2], np.int64)))
    if frames:
        nodes.append(helper.make_node("Slice", ["all_alphas", "first", "count", "one"], [output]))
        initializers += [const("first", np.array([0], np.int64)), const("count", np.array([frames], np.int64)),
                         const("one", np.array([1], np.int64))]
    return graph_bytes(nodes, [value("enc_out", FLOAT, [1, "B", 512])], [value(output, FLOAT, [1, "F"])],
                       initializers)


def distances(values, width, target, extra=()):
    """target[..., v] = -|v - values[..., 0]| for v < width, as nodes and initializers."""
    nodes = [helper.make_node("Sub", [values, target + "_ids"], [target + "_d"]),
             helper.make_node("Abs", [target + "_d"], [target + "_a"])]
    last = target + "_a"
    for kind in extra:
        if kind == "ties":  # equal best values one id below and above
            nodes += [helper.make_node("Sub", [last, target + "_one"], [target + "_t"]),
                      helper.make_node("Abs", [target + "_t"], [target + "_ta"])]
            last = target + "_ta"
    nodes.append(helper.make_node("Neg", [last], [target]))
    initializers = [const(target + "_ids", np.arange(width, dtype=np.float32)),
                    const(target + "_one", np.float32(1.0))]
    return nodes, initializers


def paraformer_decoder(variant=None):
    nodes, initializers = channels("ac", 0, 1, "weight")
    more, inits = channels("ac", 1, 2, "weighted_id")
    nodes += more + [helper.make_node("Div", ["weighted_id", "weight"], ["ratio"])]
    initializers += inits
    extra = ("ties",) if variant == "ties" else ()
    more, inits = distances("ratio", PARAFORMER_V, "scores", extra)
    nodes += more
    initializers += inits
    last, elem_type, rows = "scores", FLOAT, 128
    if variant == "nan":  # id 4 is NaN
        nan = np.zeros(PARAFORMER_V, np.float32)
        nan[4] = np.nan
        nodes.append(helper.make_node("Add", ["scores", "nan_row"], ["scores_nan"]))
        initializers.append(const("nan_row", nan))
        last = "scores_nan"
    if variant == "int32_logits":
        nodes.append(helper.make_node("Cast", ["scores"], ["scores_int"], to=INT32))
        last, elem_type = "scores_int", INT32
    name = "scores_out" if variant == "no_logits" else "logits"
    if variant == "small_logits":
        nodes.append(helper.make_node("Slice", [last, "r0", "r1", "r_axis"], [name]))
        initializers += [const("r0", np.array([0], np.int64)), const("r1", np.array([1], np.int64)),
                         const("r_axis", np.array([1], np.int64))]
        rows = 1
    else:
        nodes.append(helper.make_node("Identity", [last], [name]))
    inputs = [value("enc", FLOAT, [1, 512, 512]), value("elen", INT32, [1]), value("ac", FLOAT, [1, 128, 512]),
              value("tn", INT32, [1])]
    return graph_bytes(nodes, inputs, [value(name, elem_type, [1, rows, PARAFORMER_V])], initializers)


def sensevoice_encoder(variant=None):
    nodes, initializers = channels("speech", 1, 2, "ids3")
    nodes += [helper.make_node("Reshape", ["ids3", "flat"], ["ids"]),
              helper.make_node("Cast", ["language"], ["language_f"], to=FLOAT),
              helper.make_node("Cast", ["textnorm"], ["textnorm_f"], to=FLOAT),
              helper.make_node("Add", ["language_f", "tag_base"], ["language_tag"]),
              helper.make_node("Add", ["textnorm_f", "tag_base"], ["textnorm_tag"])]
    initializers += [const("flat", np.array([-1], np.int64)), const("tag_base", np.array([40.0], np.float32)),
                     const("two_blanks", np.zeros(2, np.float32))]
    frame_ids = "ids"
    if variant == "noisy_tail":  # frames whose channel 0 is 0 (the padding) give id 3
        more, inits = channels("speech", 0, 1, "present3")
        nodes += more + [helper.make_node("Reshape", ["present3", "flat"], ["present"]),
                         helper.make_node("Sub", ["one_f", "present"], ["absent"]),
                         helper.make_node("Mul", ["absent", "three"], ["absent_ids"]),
                         helper.make_node("Add", ["ids", "absent_ids"], ["noisy_ids"])]
        initializers += inits + [const("one_f", np.float32(1.0)), const("three", np.float32(3.0))]
        frame_ids = "noisy_ids"
    nodes += [helper.make_node("Concat", ["language_tag", "textnorm_tag", "two_blanks", frame_ids], ["positions"],
                               axis=0),
              helper.make_node("Unsqueeze", ["positions", "last_axis"], ["column"])]
    initializers.append(const("last_axis", np.array([1], np.int64)))
    more, inits = distances("column", SENSEVOICE_V, "scores")
    nodes += more + [helper.make_node("Unsqueeze", ["scores", "first_axis"], ["batched"])]
    initializers += inits + [const("first_axis", np.array([0], np.int64))]
    last, elem_type = "batched", FLOAT
    if variant == "int32_logits":
        nodes.append(helper.make_node("Cast", ["batched"], ["batched_int"], to=INT32))
        last, elem_type = "batched_int", INT32
    if variant == "short":  # six positions only
        nodes.append(helper.make_node("Slice", [last, "p0", "p6", "p_axis"], ["short"]))
        initializers += [const("p0", np.array([0], np.int64)), const("p6", np.array([6], np.int64)),
                         const("p_axis", np.array([1], np.int64))]
        last = "short"
    name = "logits" if variant == "no_ctc_logits" else "ctc_logits"
    if variant == "rank2":
        nodes.append(helper.make_node("Squeeze", [last, "first_axis"], [name]))
        shape = ["P", SENSEVOICE_V]
    else:
        nodes.append(helper.make_node("Identity", [last], [name]))
        shape = [1, "P", SENSEVOICE_V]
    inputs = [value("speech", FLOAT, [1, "B", 560]), value("speech_lengths", INT32, [1]),
              value("language", INT32, [1]), value("textnorm", INT32, [1])]
    return graph_bytes(nodes, inputs, [value(name, elem_type, shape)], initializers)


def write_vocabulary(folder, vocabulary):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(vocabulary, f, ensure_ascii=False)


PARAFORMER_VARIANTS = ["ties", "nan", "int32_logits", "padded_logits", "no_features", "no_enc_out", "no_alphas",
                       "no_logits", "small_features", "small_enc_out", "small_alphas", "small_logits"]


def paraformer_set(folder, variant=None, precisions=("fp16", "int8")):
    bundles = {"ParaformerPreprocessor": preprocessor(
                   "feats" if variant == "no_features" else "features", 280 if variant == "small_features" else 560),
               "ParaformerCifAlphas": cif_alphas("firing" if variant == "no_alphas" else "alphas",
                                                 1 if variant == "small_alphas" else None)}
    encoder = paraformer_encoder("encoder_out" if variant == "no_enc_out" else "enc_out",
                                 256 if variant == "small_enc_out" else 512)
    decoder = paraformer_decoder(variant)
    for suffix in ["" if p == "fp16" else "_int8" for p in precisions]:
        bundles["ParaformerEncoder" + suffix] = encoder
        bundles["ParaformerDecoder" + suffix] = decoder
    padded = {"outputs": [{"name": "logits", "strides": [128 * (PARAFORMER_V + 4), PARAFORMER_V + 4, 1]}]}
    for name, graph in bundles.items():
        write_bundle(os.path.join(folder, name + ".mlmodelc"), graph,
                     metadata=padded if variant == "padded_logits" and name.startswith("ParaformerDecoder") else None)
    write_vocabulary(folder, PARAFORMER_VOCAB)


SENSEVOICE_VARIANTS = ["noisy_tail", "short", "int32_logits", "padded_logits", "no_features", "no_ctc_logits",
                       "rank2"]


def sensevoice_set(folder, variant=None, encoders=("SenseVoiceSmall",)):
    write_bundle(os.path.join(folder, "SenseVoicePreprocessor.mlmodelc"),
                 preprocessor("feats" if variant == "no_features" else "features"))
    padded = {"outputs": [{"name": "ctc_logits", "strides": [132 * (SENSEVOICE_V + 8), SENSEVOICE_V + 8, 1]}]}
    for name in encoders:
        write_bundle(os.path.join(folder, name + ".mlmodelc"), sensevoice_encoder(variant),
                     metadata=padded if variant == "padded_logits" else None)
    write_vocabulary(folder, SENSEVOICE_VOCAB)


def package(bundle, graph):
    write_bundle(bundle, graph, metadata={})
    os.remove(os.path.join(bundle, "coremldata.bin"))


def main():
    output = sys.argv[1]
    shutil.rmtree(output, ignore_errors=True)
    paraformer = os.path.join(output, "Paraformer")
    paraformer_set(os.path.join(paraformer, "Repository"))
    for variant in PARAFORMER_VARIANTS:
        paraformer_set(os.path.join(paraformer, "Variants", variant), variant, precisions=("int8",))
    for name, graph in [("Package", preprocessor()), ("BrokenPackage", b"\x08\x07not a graph at all")]:
        folder = os.path.join(paraformer, name)
        paraformer_set(folder, precisions=("int8",))
        shutil.rmtree(os.path.join(folder, "ParaformerPreprocessor.mlmodelc"))
        package(os.path.join(folder, "ParaformerPreprocessor.mlpackage"), graph)
    sensevoice = os.path.join(output, "SenseVoice")
    sensevoice_set(os.path.join(sensevoice, "Repository"),
                   encoders=("SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"))
    for variant in SENSEVOICE_VARIANTS:
        sensevoice_set(os.path.join(sensevoice, "Variants", variant), variant)


if __name__ == "__main__":
    main()

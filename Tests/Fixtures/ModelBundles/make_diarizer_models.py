#!/usr/bin/python3
"""Makes the offline diarization model repository the diarizer tests load.

usage: make_diarizer_models.py OUTPUT_FOLDER

speaker-diarization/               the repository, as the hub serves it
  PldaRho.mlmodelc                 "embeddings" [n, 256] -> "rho" [n, 128] = embeddings x W
  Segmentation.mlmodelc            "audio" [n, 1, 160000] -> "segments" [n, 589, 7]: tone bands A (5 cycles per
                                   272-sample frame, ~294 Hz) and B (17 cycles, 1000 Hz) score class 1 (A), 2 (B),
                                   4 (both) or 0 (neither)
  FBank.mlmodelc                   "audio" [1, 1, 160000] -> "fbank_features" [1, 589, 2]: each frame's share of
                                   band-A and band-B energy
  Embedding.mlmodelc               "fbank_features" [1, F, 2], "weights" [1, F] -> "embedding" [1, 256]: the
                                   weighted mean of the shares times two nearly orthogonal rows
  plda-parameters.json             {"tensors": {"psi": {"data_base64": ...}}}: 128 float32
speaker-diarization-corrupt/       the same with Embedding's graph replaced by garbage
variants/PldaRho-*.mlmodelc        "rho" renamed, "rho" as float16, "rho" of 64 columns
segmentation/*.mlmodelc            scripted segmentation models: "segments"[b, f, c] = "audio"[b, 0, C*f + c],
                                   so a test writes any score table into a window's samples (see below)
plda-w.f32                         W (256 x 128, row-major little-endian float32)
plda-psi.txt                       psi as plain numbers, one per line
"""
import base64
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper

from make_model_bundles import write_bundle

OPSET = 17


def model_bytes(nodes, name, inputs, outputs, initializers):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model.SerializeToString()


def plda_rho(weights, output_name="rho", output_type=TensorProto.FLOAT):
    columns = weights.shape[1]
    nodes = [helper.make_node("MatMul", ["embeddings", "W"], ["projected" if output_type != TensorProto.FLOAT
                                                                else output_name])]
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", ["projected"], [output_name], to=output_type))
    return model_bytes(
        nodes, "plda_rho",
        [helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, ["n", 256])],
        [helper.make_tensor_value_info(output_name, output_type, ["n", columns])],
        [numpy_helper.from_array(weights, "W")])


FRAME = 272
BAND_A = 5
BAND_B = 17


def band_energy_nodes(samples, frames):
    """Nodes giving "energy" [n, frames, 2]: per frame the DFT power at the two band bins."""
    t = np.arange(FRAME)
    basis = np.stack([np.cos(2 * np.pi * BAND_A * t / FRAME), np.sin(2 * np.pi * BAND_A * t / FRAME),
                      np.cos(2 * np.pi * BAND_B * t / FRAME), np.sin(2 * np.pi * BAND_B * t / FRAME)],
                     axis=1).astype(np.float32) / (FRAME / 2)
    fit = (helper.make_node("Pad", ["audio", "pads"], ["padded"]) if frames * FRAME >= samples
           else helper.make_node("Slice", ["audio", "cropStart", "cropEnd", "cropAxis"], ["padded"]))
    nodes = [fit,
             helper.make_node("Reshape", ["padded", "frames"], ["framed"]),
             helper.make_node("MatMul", ["framed", "basis"], ["projected"]),
             helper.make_node("Mul", ["projected", "projected"], ["squared"]),
             helper.make_node("Reshape", ["squared", "pairs"], ["paired"]),
             helper.make_node("ReduceSum", ["paired", "lastAxis"], ["energy"], keepdims=0)]
    initializers = [numpy_helper.from_array(np.array([0, 0, 0, 0, 0, max(frames * FRAME - samples, 0)], np.int64), "pads"),
                    numpy_helper.from_array(np.array([0], np.int64), "cropStart"),
                    numpy_helper.from_array(np.array([frames * FRAME], np.int64), "cropEnd"),
                    numpy_helper.from_array(np.array([2], np.int64), "cropAxis"),
                    numpy_helper.from_array(np.array([-1, frames, FRAME], np.int64), "frames"),
                    numpy_helper.from_array(basis, "basis"),
                    numpy_helper.from_array(np.array([-1, frames, 2, 2], np.int64), "pairs"),
                    numpy_helper.from_array(np.array([3], np.int64), "lastAxis")]
    return nodes, initializers


def segmentation(input_shape=("n", 1, 160000)):
    nodes, initializers = band_energy_nodes(160000, 589)
    # a, b: band powers scaled so a tone of amplitude 0.5 gives about 1.
    weights = np.zeros((2, 7), np.float32)
    bias = np.full(7, -10.0, np.float32)
    weights[:, 0] = [-1, -1]
    bias[0] = 0.3
    weights[:, 1] = [1, -1]
    bias[1] = -0.2
    weights[:, 2] = [-1, 1]
    bias[2] = -0.2
    nodes += [helper.make_node("Mul", ["energy", "scale"], ["levels"]),
              helper.make_node("MatMul", ["levels", "W"], ["linear"]),
              helper.make_node("Add", ["linear", "bias"], ["base"]),
              helper.make_node("Slice", ["levels", "zeroIndex", "oneIndex", "bandAxis"], ["levelA"]),
              helper.make_node("Slice", ["levels", "oneIndex", "twoIndex", "bandAxis"], ["levelB"]),
              helper.make_node("Min", ["levelA", "levelB"], ["weaker"]),
              helper.make_node("Mul", ["weaker", "both"], ["bothScore"]),
              helper.make_node("Add", ["base", "bothScore"], ["segments"])]
    both = np.zeros(7, np.float32)
    both[4] = 4.0
    both[0] = 0.0
    bias[4] = -0.5
    initializers += [numpy_helper.from_array(np.array([0], np.int64), "zeroIndex"),
                     numpy_helper.from_array(np.array([1], np.int64), "oneIndex"),
                     numpy_helper.from_array(np.array([2], np.int64), "twoIndex"),
                     numpy_helper.from_array(np.array([2], np.int64), "bandAxis"),
                     numpy_helper.from_array(np.array(16.0, np.float32), "scale"),
                     numpy_helper.from_array(weights, "W"),
                     numpy_helper.from_array(bias, "bias"),
                     numpy_helper.from_array(both, "both")]
    return model_bytes(
        nodes, "segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, list(input_shape))],
        [helper.make_tensor_value_info("segments", TensorProto.FLOAT, ["n", 589, 7])],
        initializers)


def scripted_segmentation(classes=7, outputs=("segments",), rank=3, output_type=TensorProto.FLOAT,
                          claimed_windows=None, input_shape=("n", 1, "samples")):
    """Scores read straight from the samples: window b, frame f, class c is sample C*f + c of window b.

    outputs lists the output names in declared order; every name after the first gets the negated scores."""
    frames = 589
    nodes = [helper.make_node("Slice", ["audio", "starts", "ends", "axes"], ["head"]),
             helper.make_node("Reshape", ["head", "shape"], ["scores"])]
    initializers = [numpy_helper.from_array(np.array([0], np.int64), "starts"),
                    numpy_helper.from_array(np.array([frames * classes], np.int64), "ends"),
                    numpy_helper.from_array(np.array([2], np.int64), "axes"),
                    numpy_helper.from_array(np.array([-1, frames, classes], np.int64), "shape")]
    shape = ["n", frames, classes]
    if claimed_windows is not None:
        nodes += [helper.make_node("Slice", ["scores", "first", "one", "zero"], ["window0"]),
                  helper.make_node("Expand", ["window0", "claimed"], ["expanded"])]
        initializers += [numpy_helper.from_array(np.array([0], np.int64), "first"),
                         numpy_helper.from_array(np.array([1], np.int64), "one"),
                         numpy_helper.from_array(np.array([0], np.int64), "zero"),
                         numpy_helper.from_array(np.array([claimed_windows, frames, classes], np.int64), "claimed")]
        last, shape = "expanded", [claimed_windows, frames, classes]
    elif rank == 2:
        nodes += [helper.make_node("Slice", ["scores", "first", "one", "zero"], ["window0"]),
                  helper.make_node("Reshape", ["window0", "rank2"], ["flat"])]
        initializers += [numpy_helper.from_array(np.array([0], np.int64), "first"),
                         numpy_helper.from_array(np.array([1], np.int64), "one"),
                         numpy_helper.from_array(np.array([0], np.int64), "zero"),
                         numpy_helper.from_array(np.array([frames, classes], np.int64), "rank2")]
        last, shape = "flat", [frames, classes]
    elif rank == 4:
        nodes.append(helper.make_node("Unsqueeze", ["scores", "lastAxis"], ["deep"]))
        initializers.append(numpy_helper.from_array(np.array([3], np.int64), "lastAxis"))
        last, shape = "deep", ["n", frames, classes, 1]
    else:
        last = "scores"
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [last], ["cast"], to=output_type))
        last = "cast"
    value_infos = []
    for index, name in enumerate(outputs):
        if index == 0:
            nodes.append(helper.make_node("Identity", [last], [name]))
        else:
            nodes.append(helper.make_node("Neg", [last], [name]))
        value_infos.append(helper.make_tensor_value_info(name, output_type, shape))
    return model_bytes(
        nodes, "scripted_segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, list(input_shape))],
        value_infos, initializers)


def fbank(frames=589, samples=160000, input_name="audio", output_name="fbank_features", declared_shape=True):
    nodes, initializers = band_energy_nodes(samples, frames)
    nodes = [helper.make_node("Identity", [input_name], ["audio"])] + nodes if input_name != "audio" else nodes
    nodes += [helper.make_node("ReduceSum", ["energy", "lastAxis2"], ["total"], keepdims=1),
              helper.make_node("Add", ["total", "epsilon"], ["guarded"]),
              helper.make_node("Div", ["energy", "guarded"], [output_name])]
    initializers += [numpy_helper.from_array(np.array([2], np.int64), "lastAxis2"),
                     numpy_helper.from_array(np.array(1e-6, np.float32), "epsilon")]
    audio = helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 1, samples] if declared_shape else None)
    return model_bytes(nodes, "fbank", [audio],
                       [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, frames, 2])], initializers)


def voice_rows():
    """Two nearly orthogonal rows of 256 values: the embeddings of voices A and B."""
    rng = np.random.default_rng(77)
    rows = rng.standard_normal((2, 256))
    rows[1] -= rows[0] * (rows[0] @ rows[1]) / (rows[0] @ rows[0])
    rows /= np.linalg.norm(rows, axis=1, keepdims=True)
    return rows.astype(np.float32)


def embedding(frames=589, feature_name="fbank_features", weight_name="weights", output_name="embedding",
              output_type=TensorProto.FLOAT, weights_shape=True, nan_below=None):
    """nan_below: the embedding is NaN when the mask's weights add up to less than this."""
    nodes = [helper.make_node("Reshape", [weight_name, "row"], ["weightRow"]),
             helper.make_node("MatMul", ["weightRow", feature_name], ["weighted"]),
             helper.make_node("ReduceSum", [weight_name], ["weightSum"], keepdims=0),
             helper.make_node("Add", ["weightSum", "epsilon"], ["guarded"]),
             helper.make_node("Div", ["weighted", "guarded"], ["mean"]),
             helper.make_node("Reshape", ["mean", "pair"], ["shares"]),
             helper.make_node("MatMul", ["shares", "P"], ["projected" if output_type != TensorProto.FLOAT
                                                          or nan_below is not None else output_name])]
    extra = []
    if nan_below is not None:
        nodes += [helper.make_node("Less", ["weightSum", "limit"], ["short"]),
                  helper.make_node("Where", ["short", "notANumber", "projected"], [output_name])]
        extra = [numpy_helper.from_array(np.array(nan_below, np.float32), "limit"),
                 numpy_helper.from_array(np.array(np.nan, np.float32), "notANumber")]
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", ["projected"], [output_name], to=output_type))
    return model_bytes(
        nodes, "embedding",
        [helper.make_tensor_value_info(feature_name, TensorProto.FLOAT, [1, frames, 2]),
         helper.make_tensor_value_info(weight_name, TensorProto.FLOAT, [1, frames] if weights_shape else None)],
        [helper.make_tensor_value_info(output_name, output_type, [1, 256])],
        [numpy_helper.from_array(np.array([1, 1, -1], np.int64), "row"),
         numpy_helper.from_array(np.array(1e-6, np.float32), "epsilon"),
         numpy_helper.from_array(np.array([1, 2], np.int64), "pair"),
         numpy_helper.from_array(voice_rows(), "P")] + extra)


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    rng = np.random.default_rng(2024)
    # Large enough that two orthogonal voices lie far apart in the PLDA space.
    w = (rng.standard_normal((256, 128)) * 2.0).astype(np.float32)
    psi = (0.5 + 0.01 * np.arange(128)).astype(np.float32)

    repository = os.path.join(output, "speaker-diarization")
    shutil.rmtree(repository, ignore_errors=True)
    os.makedirs(repository)
    write_bundle(os.path.join(repository, "PldaRho.mlmodelc"), plda_rho(w))
    write_bundle(os.path.join(repository, "Segmentation.mlmodelc"), segmentation())
    write_bundle(os.path.join(repository, "FBank.mlmodelc"), fbank())
    write_bundle(os.path.join(repository, "Embedding.mlmodelc"), embedding())
    with open(os.path.join(repository, "plda-parameters.json"), "w") as f:
        json.dump({"tensors": {"psi": {"data_base64": base64.b64encode(psi.astype("<f4").tobytes()).decode()}}}, f)

    corrupt = os.path.join(output, "speaker-diarization-corrupt")
    shutil.rmtree(corrupt, ignore_errors=True)
    shutil.copytree(repository, corrupt)
    with open(os.path.join(corrupt, "Embedding.mlmodelc", "model.onnx"), "wb") as f:
        f.write(b"\xff\x00 this is no graph \x07" * 8)

    variants = os.path.join(output, "variants")
    os.makedirs(variants, exist_ok=True)
    write_bundle(os.path.join(variants, "PldaRho-renamed.mlmodelc"), plda_rho(w, output_name="projection"))
    write_bundle(os.path.join(variants, "PldaRho-float16.mlmodelc"), plda_rho(w, output_type=TensorProto.FLOAT16))
    write_bundle(os.path.join(variants, "PldaRho-narrow.mlmodelc"), plda_rho(w[:, :64].copy()))

    extraction = os.path.join(output, "extraction")
    os.makedirs(extraction, exist_ok=True)
    extraction_models = {
        "FBank-200": fbank(frames=200),
        "FBank-fixed-200000": fbank(samples=200000),
        "FBank-no-audio": fbank(input_name="samples"),
        "FBank-no-features": fbank(output_name="features"),
        "Embedding-200": embedding(frames=200),
        "Embedding-no-features": embedding(feature_name="features"),
        "Embedding-no-weights": embedding(weight_name="mask"),
        "Embedding-no-embedding": embedding(output_name="vector"),
        "Embedding-float16": embedding(output_type=TensorProto.FLOAT16),
        "Embedding-nan": embedding(nan_below=1e9),
        "Embedding-nan-short": embedding(nan_below=500),
    }
    for name, graph in extraction_models.items():
        write_bundle(os.path.join(extraction, name + ".mlmodelc"), graph)
    voice_rows().astype("<f4").tofile(os.path.join(output, "voice-rows.f32"))

    segmentation_models = os.path.join(output, "segmentation")
    os.makedirs(segmentation_models, exist_ok=True)
    scripted = {
        "Scripted": {},
        "LogProbs": {"outputs": ("log_probs",)},
        "SegmentsAndLogProbs": {"outputs": ("log_probs", "segments")},
        "Auxiliary": {"outputs": ("auxiliary", "other")},
        "NineClasses": {"classes": 9},
        "Rank2": {"rank": 2},
        "Rank4": {"rank": 4},
        "Float16": {"output_type": TensorProto.FLOAT16},
        "ClaimsThirtyTwo": {"claimed_windows": 32},
        "FixedThirty": {"input_shape": (30, 1, 160000)},
    }
    for name, options in scripted.items():
        write_bundle(os.path.join(segmentation_models, name + ".mlmodelc"), scripted_segmentation(**options))
    # The tone-band model with its batch fixed at 30 windows: a one-window warm-up is refused.
    write_bundle(os.path.join(segmentation_models, "ToneBandFixedThirty.mlmodelc"), segmentation((30, 1, 160000)))

    w.astype("<f4").tofile(os.path.join(output, "plda-w.f32"))
    with open(os.path.join(output, "plda-psi.txt"), "w") as f:
        f.write("\n".join(repr(float(value)) for value in psi) + "\n")


if __name__ == "__main__":
    main()

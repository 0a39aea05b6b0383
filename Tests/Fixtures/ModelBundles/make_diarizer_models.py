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
  pyannote_segmentation.mlmodelc   the online pair: the tone-band segmentation above, and
  wespeaker_v2.mlmodelc            "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [1, 256]: the
                                   band shares of waveform row 0, averaged over mask row 0, times the voice rows
speaker-diarization-corrupt/       the same with the graphs of Embedding and wespeaker_v2 replaced by garbage
variants/PldaRho-*.mlmodelc        "rho" renamed, "rho" as float16, "rho" of 64 columns
segmentation/*.mlmodelc            scripted segmentation models: "segments"[b, f, c] = "audio"[b, 0, C*f + c],
                                   so a test writes any score table into a window's samples (see below)
embedding/*.mlmodelc               online embedding models over "waveform" [3, 160000] and "mask" [3, 589]:
                                   Scripted (mask row 0 x M), ToneBand (as wespeaker_v2), Probe (256 values read
                                   from fixed places of both inputs, see probe-positions.json) and output variants
                                   (SpacedOutput: Scripted with its output's elements two apart in memory)
embedding-matrix.f32               M (589 x 256, row-major little-endian float32)
probe-positions.json               {"waveform": [...], "mask": [...]}: the row-0 positions Probe reports, in order,
                                   followed by the absolute sums of waveform rows 1 and 2, then of mask rows 1 and 2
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
                          claimed_windows=None, input_shape=("n", 1, "samples"), echo=False, tripwire=False,
                          declared_frames=589):
    """Scores read straight from the samples: window b, frame f, class c is sample C*f + c of window b.

    outputs lists the output names in declared order; every name after the first gets the negated scores.
    echo adds the output "audio_echo", the input itself; tripwire makes the prediction fail (a Reshape that
    cannot be done) when sample 159999 of a window is above 1000; declared_frames is the frame count the
    outputs' description shows (a name leaves it open)."""
    frames = 589
    nodes = [helper.make_node("Slice", ["audio", "starts", "ends", "axes"], ["head"]),
             helper.make_node("Reshape", ["head", "shape" if not tripwire else "armedShape"], ["scores"])]
    initializers = [numpy_helper.from_array(np.array([0], np.int64), "starts"),
                    numpy_helper.from_array(np.array([frames * classes], np.int64), "ends"),
                    numpy_helper.from_array(np.array([2], np.int64), "axes"),
                    numpy_helper.from_array(np.array([-1, frames, classes], np.int64), "shape")]
    if tripwire:
        nodes[1:1] = [helper.make_node("Slice", ["audio", "wireStart", "wireEnd", "axes"], ["wire"]),
                      helper.make_node("ReduceMax", ["wire"], ["wireLevel"], keepdims=0),
                      helper.make_node("Greater", ["wireLevel", "wireLimit"], ["tripped"]),
                      helper.make_node("Cast", ["tripped"], ["trippedCount"], to=TensorProto.INT64),
                      helper.make_node("Mul", ["trippedCount", "wireOffset"], ["shapeOffset"]),
                      helper.make_node("Add", ["shape", "shapeOffset"], ["armedShape"])]
        initializers += [numpy_helper.from_array(np.array([159999], np.int64), "wireStart"),
                         numpy_helper.from_array(np.array([160000], np.int64), "wireEnd"),
                         numpy_helper.from_array(np.array(1000.0, np.float32), "wireLimit"),
                         numpy_helper.from_array(np.array([0, 1, 0], np.int64), "wireOffset")]
    shape = ["n", declared_frames, classes]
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
    if echo:
        nodes.append(helper.make_node("Identity", ["audio"], ["audio_echo"]))
        value_infos.append(helper.make_tensor_value_info("audio_echo", TensorProto.FLOAT, list(input_shape)))
    return model_bytes(
        nodes, "scripted_segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, list(input_shape))],
        value_infos, initializers)


def band_share_nodes(samples, frames, output_name):
    """Nodes giving output_name [n, frames, 2] from "audio": each frame's share of band-A and band-B energy."""
    nodes, initializers = band_energy_nodes(samples, frames)
    nodes += [helper.make_node("ReduceSum", ["energy", "lastAxis2"], ["total"], keepdims=1),
              helper.make_node("Add", ["total", "shareEpsilon"], ["shareGuard"]),
              helper.make_node("Div", ["energy", "shareGuard"], [output_name])]
    initializers += [numpy_helper.from_array(np.array([2], np.int64), "lastAxis2"),
                     numpy_helper.from_array(np.array(1e-6, np.float32), "shareEpsilon")]
    return nodes, initializers


def fbank(frames=589, samples=160000, input_name="audio", output_name="fbank_features", declared_shape=True):
    nodes, initializers = band_share_nodes(samples, frames, output_name)
    nodes = [helper.make_node("Identity", [input_name], ["audio"])] + nodes if input_name != "audio" else nodes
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


def voice_projection_nodes(feature_name, weight_name, output_name):
    """Nodes giving output_name [1, 256]: the weighted mean of the [1, F, 2] shares times the voice rows."""
    nodes = [helper.make_node("Reshape", [weight_name, "row"], ["weightRow"]),
             helper.make_node("MatMul", ["weightRow", feature_name], ["weighted"]),
             helper.make_node("ReduceSum", [weight_name], ["weightSum"], keepdims=0),
             helper.make_node("Add", ["weightSum", "epsilon"], ["guarded"]),
             helper.make_node("Div", ["weighted", "guarded"], ["mean"]),
             helper.make_node("Reshape", ["mean", "pair"], ["shares"]),
             helper.make_node("MatMul", ["shares", "P"], [output_name])]
    initializers = [numpy_helper.from_array(np.array([1, 1, -1], np.int64), "row"),
                    numpy_helper.from_array(np.array(1e-6, np.float32), "epsilon"),
                    numpy_helper.from_array(np.array([1, 2], np.int64), "pair"),
                    numpy_helper.from_array(voice_rows(), "P")]
    return nodes, initializers


def embedding(frames=589, feature_name="fbank_features", weight_name="weights", output_name="embedding",
              output_type=TensorProto.FLOAT, weights_shape=True, nan_below=None):
    """nan_below: the embedding is NaN when the mask's weights add up to less than this."""
    nodes, initializers = voice_projection_nodes(
        feature_name, weight_name,
        "projected" if output_type != TensorProto.FLOAT or nan_below is not None else output_name)
    if nan_below is not None:
        nodes += [helper.make_node("Less", ["weightSum", "limit"], ["short"]),
                  helper.make_node("Where", ["short", "notANumber", "projected"], [output_name])]
        initializers += [numpy_helper.from_array(np.array(nan_below, np.float32), "limit"),
                         numpy_helper.from_array(np.array(np.nan, np.float32), "notANumber")]
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", ["projected"], [output_name], to=output_type))
    return model_bytes(
        nodes, "embedding",
        [helper.make_tensor_value_info(feature_name, TensorProto.FLOAT, [1, frames, 2]),
         helper.make_tensor_value_info(weight_name, TensorProto.FLOAT, [1, frames] if weights_shape else None)],
        [helper.make_tensor_value_info(output_name, output_type, [1, 256])],
        initializers)


ONLINE_FRAMES = 589
ONLINE_WINDOW = 160000


def online_inputs():
    return [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [3, ONLINE_WINDOW]),
            helper.make_tensor_value_info("mask", TensorProto.FLOAT, [3, ONLINE_FRAMES])]


def row_nodes(source, first, last, output_name):
    """Rows first..last-1 of a [3, n] input."""
    return ([helper.make_node("Slice", [source, f"rows{first}", f"rows{last}", "rowAxis"], [output_name])],
            [numpy_helper.from_array(np.array([first], np.int64), f"rows{first}"),
             numpy_helper.from_array(np.array([last], np.int64), f"rows{last}")])


def merged(*parts):
    """The parts' nodes in order, with each initializer name once (the row axis included)."""
    parts += (([], [numpy_helper.from_array(np.array([0], np.int64), "rowAxis")]),)
    nodes, initializers, names = [], [], set()
    for part_nodes, part_initializers in parts:
        nodes += part_nodes
        for tensor in part_initializers:
            if tensor.name not in names:
                names.add(tensor.name)
                initializers.append(tensor)
    return nodes, initializers


def embedding_matrix():
    return np.random.default_rng(63).standard_normal((ONLINE_FRAMES, 256)).astype(np.float32)


def online_scripted_embedding(output_name="embedding", output_type=TensorProto.FLOAT, columns=256):
    """Mask row 0 times M: disjoint frame sets give nearly orthogonal embeddings."""
    last = "product" if output_type != TensorProto.FLOAT else output_name
    nodes, initializers = merged(row_nodes("mask", 0, 1, "maskRow"),
                                 ([helper.make_node("MatMul", ["maskRow", "M"], [last])],
                                  [numpy_helper.from_array(embedding_matrix()[:, :columns].copy(), "M")]))
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [last], [output_name], to=output_type))
    return model_bytes(nodes, "online_scripted_embedding", online_inputs(),
                       [helper.make_tensor_value_info(output_name, output_type, [1, columns])], initializers)


def online_tone_band_embedding():
    """The band shares of waveform row 0, averaged over the frames of mask row 0, times the voice rows."""
    nodes, initializers = merged(
        row_nodes("waveform", 0, 1, "waveformRow"),
        ([helper.make_node("Reshape", ["waveformRow", "audioShape"], ["audio"])],
         [numpy_helper.from_array(np.array([1, 1, ONLINE_WINDOW], np.int64), "audioShape")]),
        band_share_nodes(ONLINE_WINDOW, ONLINE_FRAMES, "bandShares"),
        row_nodes("mask", 0, 1, "maskRow"),
        voice_projection_nodes("bandShares", "maskRow", "embedding"))
    return model_bytes(nodes, "online_tone_band_embedding", online_inputs(),
                       [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 256])], initializers)


def probe_positions():
    """Row-0 places of the waveform (200) and the mask (52) that the probe reports."""
    waveform = {0, 1, 39999, 40000, 59999, 60000, 60001, 99999, 119999, 120000, 120001, 159998, 159999}
    waveform = sorted(waveform | set(range(7, 160000, 857)))
    mask = {0, 1, 219, 220, 221, 222, 300, 440, 441, 442, 443, 587, 588}
    mask = sorted(mask | set(range(5, 589, 15)) | {589 - 3})
    assert len(waveform) == 200 and len(mask) == 52
    return waveform, mask


def online_probe_embedding():
    waveform, mask = probe_positions()
    gathered = []
    for source, positions in (("waveform", waveform), ("mask", mask)):
        gathered.append(merged(
            row_nodes(source, 0, 1, source + "Row"),
            row_nodes(source, 1, 3, source + "Rest"),
            ([helper.make_node("Reshape", [source + "Row", "flat"], [source + "Flat"]),
              helper.make_node("Gather", [source + "Flat", source + "Positions"], [source + "Picked"], axis=0),
              helper.make_node("Abs", [source + "Rest"], [source + "Magnitudes"]),
              helper.make_node("ReduceSum", [source + "Magnitudes", "rowLength"], [source + "Sums"], keepdims=0)],
             [numpy_helper.from_array(np.array(positions, np.int64), source + "Positions"),
              numpy_helper.from_array(np.array([-1], np.int64), "flat"),
              numpy_helper.from_array(np.array([1], np.int64), "rowLength")])))
    nodes, initializers = merged(*gathered)
    nodes += [helper.make_node("Concat", ["waveformPicked", "maskPicked", "waveformSums", "maskSums"], ["values"],
                               axis=0),
              helper.make_node("Reshape", ["values", "embeddingShape"], ["embedding"])]
    initializers.append(numpy_helper.from_array(np.array([1, 256], np.int64), "embeddingShape"))
    return model_bytes(nodes, "online_probe_embedding", online_inputs(),
                       [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 256])], initializers)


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
    write_bundle(os.path.join(repository, "pyannote_segmentation.mlmodelc"), segmentation())
    write_bundle(os.path.join(repository, "wespeaker_v2.mlmodelc"), online_tone_band_embedding())

    corrupt = os.path.join(output, "speaker-diarization-corrupt")
    shutil.rmtree(corrupt, ignore_errors=True)
    shutil.copytree(repository, corrupt)
    for damaged in ("Embedding.mlmodelc", "wespeaker_v2.mlmodelc"):
        with open(os.path.join(corrupt, damaged, "model.onnx"), "wb") as f:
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
    write_bundle(os.path.join(segmentation_models, "ScriptedEcho.mlmodelc"), scripted_segmentation(echo=True))
    write_bundle(os.path.join(segmentation_models, "ScriptedTripwire.mlmodelc"),
                 scripted_segmentation(tripwire=True))
    write_bundle(os.path.join(segmentation_models, "ScriptedOpenFrames.mlmodelc"),
                 scripted_segmentation(declared_frames="frames"))
    write_bundle(os.path.join(segmentation_models, "ScriptedPaddedStrides.mlmodelc"), scripted_segmentation(),
                 {"outputs": [{"name": "segments", "shape": [1, 589, 7], "strides": [589 * 16, 16, 1]}]})
    # The tone-band model with its batch fixed at 30 windows: a one-window warm-up is refused.
    write_bundle(os.path.join(segmentation_models, "ToneBandFixedThirty.mlmodelc"), segmentation((30, 1, 160000)))

    online_embeddings = os.path.join(output, "embedding")
    shutil.rmtree(online_embeddings, ignore_errors=True)
    os.makedirs(online_embeddings)
    online_models = {
        "Scripted": online_scripted_embedding(),
        "ToneBand": online_tone_band_embedding(),
        "Probe": online_probe_embedding(),
        "NoEmbedding": online_scripted_embedding(output_name="vector"),
        "Short": online_scripted_embedding(columns=128),
        "Float16": online_scripted_embedding(output_type=TensorProto.FLOAT16),
    }
    for name, graph in online_models.items():
        write_bundle(os.path.join(online_embeddings, name + ".mlmodelc"), graph)
    # Every other element of the output's memory: only a read by logical index sees the embedding.
    write_bundle(os.path.join(online_embeddings, "SpacedOutput.mlmodelc"), online_scripted_embedding(),
                 {"outputs": [{"name": "embedding", "shape": [1, 256], "strides": [512, 2]}]})
    embedding_matrix().astype("<f4").tofile(os.path.join(output, "embedding-matrix.f32"))
    waveform_positions, mask_positions = probe_positions()
    with open(os.path.join(output, "probe-positions.json"), "w") as f:
        json.dump({"waveform": waveform_positions, "mask": mask_positions}, f)

    w.astype("<f4").tofile(os.path.join(output, "plda-w.f32"))
    with open(os.path.join(output, "plda-psi.txt"), "w") as f:
        f.write("\n".join(repr(float(value)) for value in psi) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the offline diarization model repository the diarizer tests load.

usage: make_diarizer_models.py OUTPUT_FOLDER

speaker-diarization/               the repository, as the hub serves it
  PldaRho.mlmodelc                 "embeddings" [n, 256] -> "rho" [n, 128] = embeddings x W
  Segmentation.mlmodelc            "audio" [n, 1, 160000] -> "segments" [n, 589, 7]
  FBank.mlmodelc                   "audio" [1, 1, 160000] -> "fbank_features" [1, 80, 998]
  Embedding.mlmodelc               "fbank_features", "weights" [1, 589] -> "embedding" [1, 256]
  plda-parameters.json             {"tensors": {"psi": {"data_base64": ...}}}: 128 float32
speaker-diarization-corrupt/       the same with Embedding's graph replaced by garbage
variants/PldaRho-*.mlmodelc        "rho" renamed, "rho" as float16, "rho" of 64 columns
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


def segmentation():
    # Interface only: the first 589 x 7 samples of each window as scores.
    return model_bytes(
        [helper.make_node("Slice", ["audio", "starts", "ends", "axes"], ["head"]),
         helper.make_node("Reshape", ["head", "shape"], ["segments"])],
        "segmentation",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["n", 1, 160000])],
        [helper.make_tensor_value_info("segments", TensorProto.FLOAT, ["n", 589, 7])],
        [numpy_helper.from_array(np.array([0], np.int64), "starts"),
         numpy_helper.from_array(np.array([589 * 7], np.int64), "ends"),
         numpy_helper.from_array(np.array([2], np.int64), "axes"),
         numpy_helper.from_array(np.array([-1, 589, 7], np.int64), "shape")])


def fbank():
    return model_bytes(
        [helper.make_node("Slice", ["audio", "starts", "ends", "axes"], ["head"]),
         helper.make_node("Reshape", ["head", "shape"], ["fbank_features"])],
        "fbank",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, 1, 160000])],
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, 80, 998])],
        [numpy_helper.from_array(np.array([0], np.int64), "starts"),
         numpy_helper.from_array(np.array([80 * 998], np.int64), "ends"),
         numpy_helper.from_array(np.array([2], np.int64), "axes"),
         numpy_helper.from_array(np.array([1, 80, 998], np.int64), "shape")])


def embedding(rng):
    weights = (rng.standard_normal((589, 256)) * 0.05).astype(np.float32)
    return model_bytes(
        [helper.make_node("MatMul", ["weights", "E"], ["projected"]),
         helper.make_node("ReduceMean", ["fbank_features"], ["level"], keepdims=0),
         helper.make_node("Mul", ["level", "zero"], ["nothing"]),
         helper.make_node("Add", ["projected", "nothing"], ["embedding"])],
        "embedding",
        [helper.make_tensor_value_info("fbank_features", TensorProto.FLOAT, [1, 80, 998]),
         helper.make_tensor_value_info("weights", TensorProto.FLOAT, [1, 589])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 256])],
        [numpy_helper.from_array(weights, "E"), numpy_helper.from_array(np.array(0, np.float32), "zero")])


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    rng = np.random.default_rng(2024)
    w = (rng.standard_normal((256, 128)) * 0.1).astype(np.float32)
    psi = (0.5 + 0.01 * np.arange(128)).astype(np.float32)

    repository = os.path.join(output, "speaker-diarization")
    shutil.rmtree(repository, ignore_errors=True)
    os.makedirs(repository)
    write_bundle(os.path.join(repository, "PldaRho.mlmodelc"), plda_rho(w))
    write_bundle(os.path.join(repository, "Segmentation.mlmodelc"), segmentation())
    write_bundle(os.path.join(repository, "FBank.mlmodelc"), fbank())
    write_bundle(os.path.join(repository, "Embedding.mlmodelc"), embedding(rng))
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

    w.astype("<f4").tofile(os.path.join(output, "plda-w.f32"))
    with open(os.path.join(output, "plda-psi.txt"), "w") as f:
        f.write("\n".join(repr(float(value)) for value in psi) + "\n")


if __name__ == "__main__":
    main()

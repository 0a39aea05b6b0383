#!/usr/bin/python3
"""Makes the model bundles that the download and loading tests serve from their hub.

usage: make_model_bundles.py OUTPUT_FOLDER

valid.mlmodelc    a tiny model (y = x + 1 over four floats) that loads
damaged.mlmodelc  the same bundle with its graph file overwritten by garbage
                  ("coremldata.bin" present, so only the runtime rejects it)
"""
import json
import os
import shutil
import struct
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]


def write_bundle(folder, graph_bytes, metadata=None):
    """A compiled-model folder: the header file, the graph and optional metadata."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
        f.write(b"LVMC" + struct.pack("<I", 1))
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(graph_bytes)
    if metadata is not None:
        with open(os.path.join(folder, "metadata.json"), "w") as f:
            json.dump(metadata, f, indent=2)


def write_function_folder(folder, functions, states, default_function, metadata=None):
    """A multifunction compiled-model folder: the header file, one graph per function as
    "functions/<name>.onnx" and the metadata naming them. `functions` maps each name to a
    model, or to (model, that function's own metadata such as "inputs" and "outputs");
    `states` is the folder's one list of state declarations; `metadata` adds top-level keys."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "functions"))
    with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
        f.write(b"LVMC" + struct.pack("<I", 1))
    described = {}
    for name, entry in sorted(functions.items()):
        model, extra = entry if isinstance(entry, tuple) else (entry, {})
        graph = "functions/" + name + ".onnx"
        with open(os.path.join(folder, graph), "wb") as f:
            f.write(model.SerializeToString())
        described[name] = dict(extra, graph=graph)
    document = dict(metadata or {}, functions=described, states=states, defaultFunction=default_function)
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump(document, f, indent=2, sort_keys=True)


def make_model(nodes, inputs, outputs, initializers, name="fixture"):
    """A checked model of one graph in the default operator domain, opset 17."""
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model


def write_model(root, name, model):
    """The model as the bundle root/<name>.mlmodelc."""
    write_bundle(os.path.join(root, name + ".mlmodelc"), model.SerializeToString())


def ints(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)


def value(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)


def tiny_graph():
    one = helper.make_tensor("one", TensorProto.FLOAT, [1], [1.0])
    node = helper.make_node("Add", ["x", "one"], ["y"])
    graph = helper.make_graph(
        [node], "tiny",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 4])],
        [one])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model.SerializeToString()


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    write_bundle(os.path.join(output, "valid.mlmodelc"), tiny_graph())
    write_bundle(os.path.join(output, "damaged.mlmodelc"), b"\xff\x00 this is no graph \x07" * 8)


if __name__ == "__main__":
    main()

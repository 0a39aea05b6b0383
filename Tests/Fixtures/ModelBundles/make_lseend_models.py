#!/usr/bin/python3
"""Makes the LS-EEND model fixtures the streaming diarizer tests load.

usage: make_lseend_models.py OUTPUT_FOLDER

Every model reads "features" [1, 49, 24], the six state inputs and "valid_mask" [10], and gives
  "probs" [1, 10, 4]   probs[0, t, s] = sigmoid(features[0, 4t + 6, band_s] - 6), band_s the mel band
                       of the test tone of slot s (300, 1000, 2000 and 4000 Hz: bands 2, 7, 13, 18)
  "<state>_new"        each state input plus 1, so the state counts the model calls of a stream
The configuration travels as text under "config" in "metadata.json"'s "creatorDefined".

snake.mlmodelc       the keys in snake case
fields.mlmodelc      the keys spelled as the field names
no_config.mlmodelc   no "config" at all
no_conv_delay.mlmodelc, zero_heads.mlmodelc, negative_context.mlmodelc   broken configurations
tripwire.mlmodelc    fails (an impossible Reshape) once "enc_scale" reaches 2: at the third call of a stream
repository/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc   the snake-case model as the hub serves it
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import make_model, write_bundle

CONFIG = {
    "chunk_size": 10, "frame_duration_seconds": 0.04, "max_speakers": 4, "sample_rate": 16000,
    "max_nspks": 5, "hop_length": 160, "win_length": 400, "n_mels": 24, "context_size": 6,
    "subsampling": 4, "conv_delay": 2, "n_units": 8, "n_heads": 2, "enc_n_layers": 1,
    "dec_n_layers": 1, "conv_kernel_size": 3,
}
BANDS = [2, 7, 13, 18]
HEAD_DIM = CONFIG["n_units"] // CONFIG["n_heads"]
STATES = {
    "enc_kv": [1, 1, 2, HEAD_DIM, HEAD_DIM],
    "enc_scale": [1, 1],
    "enc_conv_cache": [1, 1, 3, 8],
    "cnn_window": [1, 8, 4],
    "dec_kv": [1, 5, 2, HEAD_DIM, HEAD_DIM],
    "dec_scale": [1, 1],
}


def camel(key):
    first, *rest = key.split("_")
    return first + "".join(piece.capitalize() for piece in rest)


def value(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def const(name, array):
    return numpy_helper.from_array(np.array(array), name)


def lseend_graph(tripwire=False):
    frames = CONFIG["chunk_size"]
    mel_frames = (frames - 1) * CONFIG["subsampling"] + 2 * CONFIG["context_size"] + 1
    centres = [t * CONFIG["subsampling"] + CONFIG["context_size"] for t in range(frames)]
    inits = [const("centres", np.array(centres, np.int64)), const("bands", np.array(BANDS, np.int64)),
             const("bias", np.array([-6.0], np.float32)), const("one", np.array([1.0], np.float32))]
    nodes = [
        helper.make_node("Gather", ["features", "centres"], ["centre_rows"], axis=1),
        helper.make_node("Gather", ["centre_rows", "bands"], ["picked"], axis=2),
        helper.make_node("Add", ["picked", "bias"], ["logits"]),
    ]
    logits = "logits"
    if tripwire:
        inits += [const("two", np.array(2.0, np.float32)), const("four", np.array([4], np.int64)),
                  const("quad", np.zeros([4], np.float32)), const("nothing", np.array([0.0], np.float32))]
        nodes += [
            helper.make_node("ReduceMax", ["enc_scale"], ["scale_max"], keepdims=0),
            helper.make_node("GreaterOrEqual", ["scale_max", "two"], ["tripped"]),
            helper.make_node("Cast", ["tripped"], ["tripped_count"], to=TensorProto.INT64),
            helper.make_node("Add", ["four", "tripped_count"], ["reshape_to"]),
            helper.make_node("Reshape", ["quad", "reshape_to"], ["reshaped"]),
            helper.make_node("ReduceSum", ["reshaped"], ["reshaped_sum"], keepdims=1),
            helper.make_node("Mul", ["reshaped_sum", "nothing"], ["zero"]),
            helper.make_node("Add", ["logits", "zero"], ["tripwire_logits"]),
        ]
        logits = "tripwire_logits"
    nodes.append(helper.make_node("Sigmoid", [logits], ["probs"]))
    outputs = [value("probs", [1, frames, len(BANDS)])]
    for name, shape in STATES.items():
        nodes.append(helper.make_node("Add", [name, "one"], [name + "_new"]))
        outputs.append(value(name + "_new", shape))
    inputs = [value("features", [1, mel_frames, CONFIG["n_mels"]])]
    inputs += [value(name, shape) for name, shape in STATES.items()]
    inputs.append(value("valid_mask", [frames]))
    return make_model(nodes, inputs, outputs, inits, name="lseend").SerializeToString()


def write(folder, graph, config):
    metadata = {} if config is None else {"creatorDefined": {"config": json.dumps(config)}}
    write_bundle(folder, graph, metadata=metadata)


def main():
    output = sys.argv[1]
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    graph = lseend_graph()
    fields = {camel(key): config_value for key, config_value in CONFIG.items()}
    write(os.path.join(output, "snake.mlmodelc"), graph, CONFIG)
    write(os.path.join(output, "fields.mlmodelc"), graph, fields)
    write(os.path.join(output, "no_config.mlmodelc"), graph, None)
    write(os.path.join(output, "no_conv_delay.mlmodelc"), graph,
          {key: v for key, v in CONFIG.items() if key != "conv_delay"})
    write(os.path.join(output, "zero_heads.mlmodelc"), graph, dict(CONFIG, n_heads=0))
    write(os.path.join(output, "negative_context.mlmodelc"), graph, dict(CONFIG, context_size=-3))
    write(os.path.join(output, "tripwire.mlmodelc"), lseend_graph(tripwire=True), CONFIG)
    write(os.path.join(output, "repository", "optimized", "dih3", "100ms", "ls_eend_dih3_100ms.mlmodelc"), graph,
          CONFIG)


if __name__ == "__main__":
    main()

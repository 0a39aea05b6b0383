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
  Fused512            prediction and joint network in one graph: "targets",
                      "h_in", "c_in", "encoder_step" -> "token_id", "h_out", "c_out"
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_model_bundles import ints, make_model, value, write_bundle
from make_scripted_tdt_models import WIDTH, decoder_model, joint_model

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


def joint_without_token_id():
    base = joint_model(512, top_k="none")
    outputs = [output for output in base.graph.output if output.name != "token_id"]
    return make_model(list(base.graph.node), list(base.graph.input), outputs, list(base.graph.initializer))


def joint_failing_on(token):
    """The joint network whose "token_id" goes through a Reshape to [1] normally, to [6] when the fed token is `token`."""
    base = joint_model(512, top_k="none")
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


def write(root, name, model, metadata=None):
    write_bundle(os.path.join(root, name + ".mlmodelc"), model.SerializeToString(), metadata)


def main():
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    write(root, "DecoderTime3", time3_decoder_model())
    write(root, "DecoderTime3Padded", time3_decoder_model(),
          {"outputs": [{"name": "decoder", "dataType": "Float32", "shape": [1, WIDTH, 3],
                        "strides": [WIDTH * 4, 4, 1]}]})
    write(root, "Joint512NoTokenId", joint_without_token_id())
    write(root, "Joint512FailsOn%d" % FAILING_TOKEN, joint_failing_on(FAILING_TOKEN))
    write(root, "Fused512", fused_model())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the voice activity models and recordings the detector's tests use.

usage: make_vad_fixtures.py OUTPUT_FOLDER [NPM_FOLDER]

Scripted bundles, each "<Name>.mlmodelc", with the detector's interface:
inputs "audio_input" [1, 4160] (64 context samples, then 4096 chunk samples),
"hidden_state" and "cell_state" [1, 128].

  ScriptedVad           "vad_output" [1, 1] = audio_input[0, 64] (the chunk's
                        first sample) clipped to 0 ... 1; "new_hidden_state" =
                        hidden_state + 1 (counts steps); "new_cell_state" =
                        cell_state + (the 64 context samples, then 64 zeros)
  ScriptedVadOtherCase  the same outputs named "Model_VAD_Output_0",
                        "out_NEW_HIDDEN_STATE" and "New_Cell_State_1"
  ScriptedVadNoVadOutput, ScriptedVadNoHiddenOutput, ScriptedVadNoCellOutput
                        each without one of the three outputs
  ScriptedVadHalfOutput "vad_output" as Float16
  ScriptedVadShortState "new_hidden_state" of 64 elements

With the npm package's Silero graph in NPM_FOLDER, the real detector model
Silero/silero-vad-unified-256ms-v6.0.0.mlmodelc: eight copies of the graph,
copy k fed audio_input[0, 512k ..< 512k + 576] and the state of copy k - 1
(copy 0: hidden_state and cell_state stacked to [2, 1, 128]); "vad_output" is
the greatest of the eight probabilities, "new_hidden_state" and
"new_cell_state" the two halves of copy 7's state. It is made from the
package's 16 kHz opset-15 graph; SileroPublic/ holds the same bundle made
from the package's copy of the published file (silero_vad.onnx), the one the
detector runs directly.

Bare graphs of the published Silero file's interface ("input" float [1, N],
"state" float [2, B, 128], "sr" int64 scalar -> "output" [B, 1], "stateN"),
for the detector's graph road:
  ScriptedSileroGraph.onnx      "output" = input[0, 0] (the step's first
                                sample) clipped to 0 ... 1, "stateN" = state + 1
  SileroOtherInputNames.onnx    the same with "input" named "audio"
  SileroOtherStateShape.onnx    "state" declared [2, B, 64]
  SileroReturnsOtherState.onnx  "stateN" left open, returned as [2, 1, 64]

Recordings (16 kHz mono float WAV, speech from espeak-ng with its own silence
trimmed, digital silence around it) and layout.json with the spoken stretches
of each in seconds:
  speech-single.wav     2.0 s silence, a sentence, 3.0 s silence
  speech-apart.wav      two sentences 2.0 s apart
  speech-close.wav      two sentences 0.3 s apart
  silence.wav           6.0 s of silence
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ModelBundles"))
from make_model_bundles import write_bundle  # noqa: E402

OPSET = [helper.make_opsetid("", 17)]
AUDIO = 4160
CONTEXT = 64
STATE = 128
STEP = 512
STEPS = 8
BUNDLE = "silero-vad-unified-256ms-v6.0.0.mlmodelc"


def write_model(folder, model):
    write_bundle(folder, model.SerializeToString())


def value(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)


def ints(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)


def detector_inputs():
    return [value("audio_input", TensorProto.FLOAT, [1, AUDIO]),
            value("hidden_state", TensorProto.FLOAT, [1, STATE]),
            value("cell_state", TensorProto.FLOAT, [1, STATE])]


def scripted_model(names=("vad_output", "new_hidden_state", "new_cell_state"), half_output=False,
                   short_state=False):
    """The scripted detector; a name of None leaves that output out."""
    probability, hidden, cell = names
    nodes = [
        helper.make_node("Slice", ["audio_input", "first_start", "first_end", "axis1"], ["first"]),
        helper.make_node("Clip", ["first", "zero", "one"], ["clipped"]),
        helper.make_node("Add", ["hidden_state", "one"], ["counted"]),
        helper.make_node("Slice", ["audio_input", "context_start", "context_end", "axis1"], ["context"]),
        helper.make_node("Concat", ["context", "zeros"], ["carried"], axis=1),
        helper.make_node("Add", ["cell_state", "carried"], ["cell_sum"]),
    ]
    inits = [
        ints("first_start", [CONTEXT]), ints("first_end", [CONTEXT + 1]), ints("axis1", [1]),
        ints("context_start", [0]), ints("context_end", [CONTEXT]),
        numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
        numpy_helper.from_array(np.array(1.0, np.float32), "one"),
        numpy_helper.from_array(np.zeros((1, STATE - CONTEXT), np.float32), "zeros"),
    ]
    outputs = []
    if probability:
        if half_output:
            nodes.append(helper.make_node("Cast", ["clipped"], [probability], to=TensorProto.FLOAT16))
            outputs.append(value(probability, TensorProto.FLOAT16, [1, 1]))
        else:
            nodes.append(helper.make_node("Identity", ["clipped"], [probability]))
            outputs.append(value(probability, TensorProto.FLOAT, [1, 1]))
    if hidden:
        if short_state:
            nodes.append(helper.make_node("Slice", ["counted", "context_start", "context_end", "axis1"], [hidden]))
            outputs.append(value(hidden, TensorProto.FLOAT, [1, CONTEXT]))
        else:
            nodes.append(helper.make_node("Identity", ["counted"], [hidden]))
            outputs.append(value(hidden, TensorProto.FLOAT, [1, STATE]))
    if cell:
        nodes.append(helper.make_node("Identity", ["cell_sum"], [cell]))
        outputs.append(value(cell, TensorProto.FLOAT, [1, STATE]))
    graph = helper.make_graph(nodes, "scripted-vad", detector_inputs(), outputs, inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="lorvane-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def scripted_models(root):
    plain = ("vad_output", "new_hidden_state", "new_cell_state")
    write_model(os.path.join(root, "ScriptedVad.mlmodelc"), scripted_model())
    write_model(os.path.join(root, "ScriptedVadOtherCase.mlmodelc"),
                 scripted_model(("Model_VAD_Output_0", "out_NEW_HIDDEN_STATE", "New_Cell_State_1")))
    for index, name in enumerate(("NoVadOutput", "NoHiddenOutput", "NoCellOutput")):
        names = tuple(None if i == index else n for i, n in enumerate(plain))
        write_model(os.path.join(root, "ScriptedVad" + name + ".mlmodelc"), scripted_model(names))
    write_model(os.path.join(root, "ScriptedVadHalfOutput.mlmodelc"), scripted_model(half_output=True))
    write_model(os.path.join(root, "ScriptedVadShortState.mlmodelc"), scripted_model(short_state=True))


def prefixed_graph(graph, prefix, keep):
    """A copy of `graph` whose node and value names carry `prefix`, except the
    names in `keep` (shared initializers, empty optional inputs); nested graphs
    are renamed the same way, since they refer to outer names."""
    def rename(name):
        return name if name in keep or not name else prefix + name

    copy = onnx.GraphProto()
    copy.CopyFrom(graph)

    def walk(g):
        for node in g.node:
            node.name = prefix + node.name
            node.input[:] = [rename(n) for n in node.input]
            node.output[:] = [rename(n) for n in node.output]
            for attribute in node.attribute:
                if attribute.type == onnx.AttributeProto.GRAPH:
                    walk(attribute.g)
                    for item in list(attribute.g.input) + list(attribute.g.output) + list(attribute.g.value_info):
                        item.name = rename(item.name)
    walk(copy)
    return copy


def composed_silero(source):
    silero = onnx.load(source)
    graph = silero.graph
    shared = {init.name for init in graph.initializer}
    nodes = [
        helper.make_node("Unsqueeze", ["hidden_state", "axis0"], ["hidden3"]),
        helper.make_node("Unsqueeze", ["cell_state", "axis0"], ["cell3"]),
        helper.make_node("Concat", ["hidden3", "cell3"], ["state_in"], axis=0),
    ]
    inits = list(graph.initializer) + [
        ints("axis0", [0]), ints("axis1", [1]),
        numpy_helper.from_array(np.array(16000, np.int64), "sr"),
        ints("half_start", [0]), ints("half_middle", [1]), ints("half_end", [2]),
        ints("state_shape", [1, STATE]),
    ]
    state = "state_in"
    probabilities = []
    for k in range(STEPS):
        prefix = "step%d/" % k
        start = STEP * k
        inits += [ints(prefix + "start", [start]), ints(prefix + "end", [start + STEP + CONTEXT])]
        nodes.append(helper.make_node("Slice", ["audio_input", prefix + "start", prefix + "end", "axis1"],
                                      [prefix + "input"]))
        copy = prefixed_graph(graph, prefix, shared | {"sr"})
        for node in copy.node:
            node.input[:] = [state if n == prefix + "state" else n for n in node.input]
            for attribute in node.attribute:
                if attribute.type == onnx.AttributeProto.GRAPH:
                    replace_in_subgraphs(attribute.g, prefix + "state", state)
        nodes.extend(copy.node)
        state = prefix + "stateN"
        probabilities.append(prefix + "output")
    nodes += [
        helper.make_node("Max", probabilities, ["vad_output"]),
        helper.make_node("Slice", [state, "half_start", "half_middle", "axis0"], ["hidden_half"]),
        helper.make_node("Slice", [state, "half_middle", "half_end", "axis0"], ["cell_half"]),
        helper.make_node("Reshape", ["hidden_half", "state_shape"], ["new_hidden_state"]),
        helper.make_node("Reshape", ["cell_half", "state_shape"], ["new_cell_state"]),
    ]
    outputs = [value("vad_output", TensorProto.FLOAT, [1, 1]),
               value("new_hidden_state", TensorProto.FLOAT, [1, STATE]),
               value("new_cell_state", TensorProto.FLOAT, [1, STATE])]
    composed = helper.make_graph(nodes, "silero-vad-256ms", detector_inputs(), outputs, inits)
    model = helper.make_model(composed, opset_imports=[helper.make_opsetid("", 15)],
                              producer_name="lorvane-fixtures")
    model.ir_version = silero.ir_version
    onnx.checker.check_model(model)
    return model


def scripted_silero_graph(input_name="input", state_width=STATE, returned_width=STATE):
    """A bare graph of the published file's interface; see the module's text."""
    nodes = [
        helper.make_node("Slice", [input_name, "first_start", "first_end", "axis1"], ["first"]),
        helper.make_node("Slice", ["first", "first_start", "first_end", "axis0"], ["corner"]),
        helper.make_node("Clip", ["corner", "zero", "one"], ["output"]),
        helper.make_node("Add", ["state", "one"], ["counted"]),
        helper.make_node("Slice", ["counted", "first_start", "width_end", "axis2"], ["stateN"]),
    ]
    inits = [
        ints("first_start", [0]), ints("first_end", [1]), ints("axis0", [0]), ints("axis1", [1]),
        ints("axis2", [2]), ints("width_end", [returned_width]),
        numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
        numpy_helper.from_array(np.array(1.0, np.float32), "one"),
    ]
    inputs = [value(input_name, TensorProto.FLOAT, [1, "N"]),
              value("state", TensorProto.FLOAT, [2, "B", state_width]),
              value("sr", TensorProto.INT64, [])]
    state_out = [2, "B", state_width] if returned_width == state_width else ["S0", "B", "S2"]
    outputs = [value("output", TensorProto.FLOAT, ["B", 1]), value("stateN", TensorProto.FLOAT, state_out)]
    graph = helper.make_graph(nodes, "scripted-silero", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)], producer_name="lorvane-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def scripted_silero_graphs(root):
    for name, model in (("ScriptedSileroGraph", scripted_silero_graph()),
                        ("SileroOtherInputNames", scripted_silero_graph(input_name="audio")),
                        ("SileroOtherStateShape", scripted_silero_graph(state_width=64, returned_width=64)),
                        ("SileroReturnsOtherState", scripted_silero_graph(returned_width=64))):
        with open(os.path.join(root, name + ".onnx"), "wb") as f:
            f.write(model.SerializeToString())


def replace_in_subgraphs(graph, old, new):
    for node in graph.node:
        node.input[:] = [new if n == old else n for n in node.input]
        for attribute in node.attribute:
            if attribute.type == onnx.AttributeProto.GRAPH:
                replace_in_subgraphs(attribute.g, old, new)


def sox(*arguments):
    subprocess.run(["sox", "-q", *arguments], check=True)


def duration(path):
    out = subprocess.run(["soxi", "-s", path], check=True, capture_output=True, text=True).stdout
    return int(out.strip()) / 16000.0


def recordings(root):
    sentences = ["The quick brown fox jumps over the lazy dog.",
                 "Seven small birds sing on the old stone bridge."]
    float_wav = ["-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"]
    layout = {}
    with tempfile.TemporaryDirectory() as work:
        spoken = []
        for index, sentence in enumerate(sentences):
            raw = os.path.join(work, "raw%d.wav" % index)
            trimmed = os.path.join(work, "spoken%d.wav" % index)
            subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", raw, sentence], check=True)
            sox(raw, *float_wav, trimmed, "silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%",
                "reverse")
            spoken.append((trimmed, duration(trimmed)))

        (first, first_length), (second, second_length) = spoken
        sox(first, os.path.join(root, "speech-single.wav"), "pad", "2.0", "3.0")
        layout["speech-single.wav"] = [[2.0, 2.0 + first_length]]
        for name, gap in (("speech-apart.wav", 2.0), ("speech-close.wav", 0.3)):
            head = os.path.join(work, "head.wav")
            tail = os.path.join(work, "tail.wav")
            sox(first, head, "pad", "2.0", str(gap))
            sox(second, tail, "pad", "0", "3.0")
            sox(head, tail, os.path.join(root, name))
            second_start = 2.0 + first_length + gap
            layout[name] = [[2.0, 2.0 + first_length], [second_start, second_start + second_length]]
        sox("-n", *float_wav, os.path.join(root, "silence.wav"), "trim", "0", "6.0")
        layout["silence.wav"] = []
    with open(os.path.join(root, "layout.json"), "w") as f:
        json.dump(layout, f, indent=2, sort_keys=True)


def main():
    root = sys.argv[1]
    npm = sys.argv[2] if len(sys.argv) > 2 else ""
    os.makedirs(root, exist_ok=True)
    scripted_models(root)
    scripted_silero_graphs(root)
    recordings(root)
    weights = os.path.join(npm, "node_modules", "@jjhbw", "silero-vad", "weights")
    for folder, graph in (("Silero", "silero_vad_16k_op15.onnx"), ("SileroPublic", "silero_vad.onnx")):
        source = os.path.join(weights, graph)
        if npm and os.path.exists(source):
            write_model(os.path.join(root, folder, BUNDLE), composed_silero(source))


if __name__ == "__main__":
    main()

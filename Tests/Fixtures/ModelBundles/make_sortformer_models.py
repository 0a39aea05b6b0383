#!/usr/bin/python3
"""Makes the Sortformer model fixtures the streaming diarizer tests load.

usage: make_sortformer_models.py OUTPUT_FOLDER

Every model takes the six inputs "chunk" [1, M, 128], "chunk_lengths" [1] (int32), "fifo" [1, F, 512],
"fifo_lengths" [1], "spkcache" [1, C, 512], "spkcache_lengths" [1], and gives
  "chunk_pre_encoder_lengths_out"  [1] int32 = ceil(chunk_lengths / 8)
  "chunk_pre_encoder_embs_out"     [1, M / 8, 512]: frame k is the mean of mel frames 8k ... 8k + 7 of "chunk"
                                   (128 values) repeated four times
  "speaker_preds_out"              [1, R, 4]: one row per valid cache frame, then per valid FIFO frame, then per
                                   chunk output frame; slot s = sigmoid(4 * (e[band_s] + 8)), e the row's
                                   embedding, band_s one of the mel bands 7, 15, 27 and 44, whose centres
                                   are 187, 374, 655 and 1055 Hz: a tone at one of them lights its slot
                                   alone, and silence (log mel about -16.6) lights none

repository/Sortformer_v2.1.mlmodelc   the default shapes (M 112, F 40, C 188), as the hub serves them, beside
repository/Sortformer_v2.mlmodelc     the same graph under the other fast bundle's name
damaged/Sortformer_v2.1.mlmodelc      a bundle whose graph is garbage
balanced/, highcontext/               the balanced (F 188) and high-context (M 3048) shapes
variants/<name>.mlmodelc              the default shapes with one change each (see VARIANTS); "tripwire" fails
                                      its prediction when every band of the chunk's first mel frame is below
                                      -15 (digital silence)
package/Sortformer_v2.1.mlpackage     the default model as an uncompiled package
package/Broken.mlpackage              a package whose graph is garbage
"""
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, checker, helper, numpy_helper

from make_model_bundles import write_bundle

OPSET = 17
BANDS = [7, 15, 27, 44]  # one mel band per speaker slot


def value(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)


def const(name, array):
    return numpy_helper.from_array(np.array(array), name)


def sortformer_graph(mel_frames, fifo_len, cache_len, variant="default"):
    out_frames = mel_frames // 8
    nodes = []
    inits = [
        const("shape_groups", np.array([1, out_frames, 8, 128], np.int64)),
        const("seven", np.array([7.0], np.float32)),
        const("eight", np.array([8.0], np.float32)),
        const("zero", np.array([0], np.int64)),
        const("axis1", np.array([1], np.int64)),
        const("bands", np.array(BANDS, np.int64)),
        const("offset", np.array([8.0], np.float32)),
        const("gain", np.array([4.0], np.float32)),
    ]
    # Lengths: ceil(chunk_lengths / 8).
    nodes += [
        helper.make_node("Cast", ["chunk_lengths"], ["len_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["len_f", "seven"], ["len_p"]),
        helper.make_node("Div", ["len_p", "eight"], ["len_d"]),
        helper.make_node("Floor", ["len_d"], ["len_floor"]),
        helper.make_node("Cast", ["len_floor"], ["lengths"], to=TensorProto.INT32),
    ]
    # Embeddings: the mean of each 8 mel frames, four times over.
    nodes += [
        helper.make_node("Reshape", ["chunk", "shape_groups"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["means"], axes=[2], keepdims=0),
        helper.make_node("Concat", ["means", "means", "means", "means"], ["embs"], axis=2),
    ]
    # Predictions over the valid cache rows, the valid FIFO rows and the chunk rows.
    nodes += [
        helper.make_node("Cast", ["spkcache_lengths"], ["cache_end"], to=TensorProto.INT64),
        helper.make_node("Cast", ["fifo_lengths"], ["fifo_end"], to=TensorProto.INT64),
        helper.make_node("Slice", ["spkcache", "zero", "cache_end", "axis1"], ["cache_rows"]),
        helper.make_node("Slice", ["fifo", "zero", "fifo_end", "axis1"], ["fifo_rows"]),
        helper.make_node("Concat", ["cache_rows", "fifo_rows", "embs"], ["rows"], axis=1),
        helper.make_node("Gather", ["rows", "bands"], ["picked"], axis=2),
        helper.make_node("Add", ["picked", "offset"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "gain"], ["logits"]),
    ]
    if variant == "tripwire":
        # Reshapes the first mel frame's 128 values to 129 when all of them lie below -15.
        inits += [const("first_frame", np.array([0], np.int64)),
                  const("silence_level", np.array([-15.0], np.float32)),
                  const("frame_size", np.array([128], np.int64)),
                  const("one_dim", np.array([1], np.int64)),
                  const("nought", np.array([0.0], np.float32))]
        nodes += [
            helper.make_node("Gather", ["chunk", "first_frame"], ["first_mel"], axis=1),
            helper.make_node("ReduceMax", ["first_mel"], ["loudest"], keepdims=0),
            helper.make_node("Less", ["loudest", "silence_level"], ["is_silent"]),
            helper.make_node("Cast", ["is_silent"], ["silent_count"], to=TensorProto.INT64),
            helper.make_node("Reshape", ["silent_count", "one_dim"], ["silent_flat"]),
            helper.make_node("Add", ["frame_size", "silent_flat"], ["trip_shape"]),
            helper.make_node("Reshape", ["first_mel", "trip_shape"], ["tripped"]),
            helper.make_node("ReduceSum", ["tripped"], ["trip_sum"], keepdims=0),
            helper.make_node("Mul", ["trip_sum", "nought"], ["trip_zero"]),
            helper.make_node("Add", ["logits", "trip_zero"], ["logits_checked"]),
        ]
        nodes.append(helper.make_node("Sigmoid", ["logits_checked"], ["preds"]))
    else:
        nodes.append(helper.make_node("Sigmoid", ["logits"], ["preds"]))
    outputs = {
        "speaker_preds_out": ("preds", TensorProto.FLOAT, [1, "rows", 4]),
        "chunk_pre_encoder_embs_out": ("embs", TensorProto.FLOAT, [1, out_frames, 512]),
        "chunk_pre_encoder_lengths_out": ("lengths", TensorProto.INT32, [1]),
    }
    if variant == "plain_names":
        outputs = {name[:-4]: output for name, output in outputs.items()}
    elif variant == "half_embeddings":
        nodes.append(helper.make_node("Cast", ["embs"], ["embs_half"], to=TensorProto.FLOAT16))
        outputs["chunk_pre_encoder_embs_out"] = ("embs_half", TensorProto.FLOAT16, [1, out_frames, 512])
    elif variant == "no_predictions":
        del outputs["speaker_preds_out"]
    elif variant == "no_embeddings":
        del outputs["chunk_pre_encoder_embs_out"]
    elif variant in ("empty_lengths_out", "empty_lengths"):
        inits.append(const("nothing", np.array([], np.int64)))
        nodes.append(helper.make_node("Gather", ["lengths", "nothing"], ["no_lengths"], axis=0))
        outputs["chunk_pre_encoder_lengths_out"] = ("no_lengths", TensorProto.INT32, [0])
        if variant == "empty_lengths_out":
            outputs["chunk_pre_encoder_lengths"] = ("lengths_copy", TensorProto.INT32, [1])
            nodes.append(helper.make_node("Identity", ["lengths"], ["lengths_copy"]))
    elif variant == "noop":
        # Fixed outputs of the right shapes: only the caller's copies cost anything.
        rows = 188 + 40 + out_frames
        nodes = []
        inits = [const("fixed_preds", np.zeros([1, rows, 4], np.float32)),
                 const("fixed_embs", np.zeros([1, out_frames, 512], np.float32)),
                 const("fixed_lengths", np.array([out_frames], np.int32))]
        outputs = {
            "speaker_preds_out": ("fixed_preds", TensorProto.FLOAT, [1, rows, 4]),
            "chunk_pre_encoder_embs_out": ("fixed_embs", TensorProto.FLOAT, [1, out_frames, 512]),
            "chunk_pre_encoder_lengths_out": ("fixed_lengths", TensorProto.INT32, [1]),
        }
    elif variant == "both_names":
        # The plain names carry other values, so a reader of the wrong name is seen.
        inits.append(const("one_int", np.array([1], np.int32)))
        nodes += [helper.make_node("Add", ["preds", "offset"], ["plain_preds"]),
                  helper.make_node("Mul", ["embs", "gain"], ["plain_embs"]),
                  helper.make_node("Add", ["lengths", "one_int"], ["plain_lengths"])]
        outputs["speaker_preds"] = ("plain_preds", TensorProto.FLOAT, [1, "rows", 4])
        outputs["chunk_pre_encoder_embs"] = ("plain_embs", TensorProto.FLOAT, [1, out_frames, 512])
        outputs["chunk_pre_encoder_lengths"] = ("plain_lengths", TensorProto.INT32, [1])
    elif variant == "float_lengths":
        nodes.append(helper.make_node("Cast", ["lengths"], ["lengths_float"], to=TensorProto.FLOAT))
        outputs["chunk_pre_encoder_lengths_out"] = ("lengths_float", TensorProto.FLOAT, [1])
    # Outputs are renamed copies, so a variant can offer one value under two names.
    graph_outputs = []
    for name, (source, elem_type, shape) in outputs.items():
        nodes.append(helper.make_node("Identity", [source], [name]))
        graph_outputs.append(value(name, elem_type, shape))
    inputs = [
        value("chunk", TensorProto.FLOAT, [1, mel_frames, 128]),
        value("chunk_lengths", TensorProto.INT32, [1]),
        value("fifo", TensorProto.FLOAT, [1, fifo_len, 512]),
        value("fifo_lengths", TensorProto.INT32, [1]),
        value("spkcache", TensorProto.FLOAT, [1, cache_len, 512]),
        value("spkcache_lengths", TensorProto.INT32, [1]),
    ]
    graph = helper.make_graph(nodes, "sortformer", inputs, graph_outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="lorvane-fixtures")
    model.ir_version = 8
    checker.check_model(model)
    return model.SerializeToString()


VARIANTS = ["plain_names", "both_names", "half_embeddings", "no_predictions", "no_embeddings", "empty_lengths_out",
            "empty_lengths", "float_lengths", "padded_strides", "tripwire", "noop"]

# Row strides wider than the rows: the runtime hands these outputs out padded.
PADDED_OUTPUTS = {"outputs": [
    {"name": "speaker_preds_out", "strides": [4096, 8, 1]},
    {"name": "chunk_pre_encoder_embs_out", "strides": [14 * 520, 520, 1]},
    {"name": "chunk_pre_encoder_lengths_out", "strides": [2]},
]}


def main():
    output = sys.argv[1]
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    default = sortformer_graph(112, 40, 188)
    write_bundle(os.path.join(output, "repository", "Sortformer_v2.1.mlmodelc"), default)
    write_bundle(os.path.join(output, "repository", "Sortformer_v2.mlmodelc"), default)
    write_bundle(os.path.join(output, "damaged", "Sortformer_v2.1.mlmodelc"), b"\x08\x07not a graph at all")
    write_bundle(os.path.join(output, "balanced", "SortformerNvidiaLow_v2.1.mlmodelc"),
                 sortformer_graph(112, 188, 188))
    write_bundle(os.path.join(output, "highcontext", "SortformerNvidiaHigh_v2.1.mlmodelc"),
                 sortformer_graph(3048, 40, 188))
    for variant in VARIANTS:
        write_bundle(os.path.join(output, "variants", variant + ".mlmodelc"), sortformer_graph(112, 40, 188, variant),
                     metadata=PADDED_OUTPUTS if variant == "padded_strides" else None)
    package = os.path.join(output, "package", "Sortformer_v2.1.mlpackage")
    write_bundle(package, default, metadata={})
    os.remove(os.path.join(package, "coremldata.bin"))
    broken = os.path.join(output, "package", "Broken.mlpackage")
    write_bundle(broken, b"\x08\x07not a graph at all", metadata={})
    os.remove(os.path.join(broken, "coremldata.bin"))


if __name__ == "__main__":
    main()

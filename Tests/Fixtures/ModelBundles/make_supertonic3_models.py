#!/usr/bin/python3
"""Makes the Supertonic3 model repository as the hub holds it, with variants for the error paths.

usage: make_supertonic3_models.py OUTPUT_FOLDER

supertonic-3-coreml/ holds the four models, "tts.json" (the built-in numbers),
"unicode_indexer.json" (scalar v has id v + 1 for v below 1024) and
voice_styles/F1.json ... M5.json (voice i of ten: style_dp[0, 0, 0] = 0.5 + i / 10,
so a voice's predicted duration tells it; every other value small and fixed).
With N = 128 text positions, C = 144 channels and P latent frames:
  DurationPredictor  "text_ids" int32 [1, N], "text_mask" [1, 1, N], "style_dp" [1, 8, 16]
                     -> "duration" [1] = style_dp[0, 0, 0]
  TextEncoder        "text_ids", "text_mask", "style_ttl" [1, 50, 256]
                     -> "text_emb" [1, 1, N] = text_ids * text_mask
  VectorEstimator    "noisy_latent" [1, C, P], "text_emb" [1, 1, N], "style_ttl", "latent_mask"
                     [1, 1, P], "text_mask", "current_step" [1], "total_step" [1]
                     -> "denoised_latent" [1, C, P] = noisy_latent
                        + latent_mask * (current_step + 100 * total_step + sum(latent_mask))
                        + sum over frames of noisy_latent * (1 - latent_mask)
                     (so a masked frame that is not zero, or a mask of the wrong
                     count, shows in every frame)
  Vocoder            "latent" [1, C, L] -> "wav" [1, 3072 L]: frame t's 3072 samples all
                     latent[0, 0, t] + 2 * latent[0, C - 1, t]
VectorEstimator.mlmodelc and VectorEstimatorVariants/VectorEstimator_{int8,int6,int4}
leave P open; VectorEstimator_L{128,256,512}_{int4,int8} fix it at their bucket.
Variants/ holds single bundles for the error paths (each replaces its model by
name in a test's copy of the repository):
  DurationPredictorFloat16   "duration" comes back as Float16
  DurationPredictorNoOutput  its output is called "length"
  TextEncoderNoOutput        its output is called "embedding"
  VectorEstimatorNoOutput    (P open) its output is called "latent_out"
  VectorEstimatorFloat16     (P open) "denoised_latent" comes back as Float16
  VectorEstimatorPadded      (P = 128) "denoised_latent" rows padded to 136 values
  VectorEstimatorShort       (P = 128) "denoised_latent" holds 18000 values
  VocoderNoOutput            its output is called "audio"
  VocoderShort               1000 samples a frame instead of 3072
  VocoderEmpty               no samples at all
  VocoderInt32Latent         declares "latent" as Int32, so a Float32 latent is refused
damaged.mlmodelc is a bundle whose graph is garbage.
"""
import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle  # noqa: E402

FLOAT = TensorProto.FLOAT
FLOAT16 = TensorProto.FLOAT16
INT32 = TensorProto.INT32
N = 128
C = 144
SAMPLES_PER_FRAME = 3072
VOICES = ["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"]
QUANTIZATIONS = ["int8", "int6", "int4"]
BUCKET_QUANTIZATIONS = ["int4", "int8"]
BUCKETS = [128, 256, 512]


def const(name, values, dtype):
    return numpy_helper.from_array(np.array(values, dtype), name)


def node(op, inputs, outputs, **attributes):
    return helper.make_node(op, inputs, outputs, **attributes)


def text_inputs():
    return [value("text_ids", INT32, [1, N]), value("text_mask", FLOAT, [1, 1, N])]


def duration_predictor(output_name="duration", output_type=FLOAT):
    nodes = [node("Slice", ["style_dp", "first", "one"], ["corner"]),
             node("Reshape", ["corner", "flat"], ["seconds"]),
             node("Cast", ["seconds"], [output_name], to=output_type)]
    inits = [const("first", [0, 0, 0], np.int64), const("one", [1, 1, 1], np.int64), const("flat", [1], np.int64)]
    return make_model(nodes, text_inputs() + [value("style_dp", FLOAT, [1, 8, 16])],
                      [value(output_name, output_type, [1])], inits), None


def text_encoder(output_name="text_emb"):
    nodes = [node("Cast", ["text_ids"], ["ids"], to=FLOAT), node("Mul", ["ids", "text_mask"], [output_name])]
    return make_model(nodes, text_inputs() + [value("style_ttl", FLOAT, [1, 50, 256])],
                      [value(output_name, FLOAT, [1, 1, N])], []), None


def vector_estimator(frames="P", output_name="denoised_latent", output="plain"):
    nodes = [node("Mul", ["total_step", "hundred"], ["scaled_total"]),
             node("Add", ["current_step", "scaled_total"], ["step_value"]),
             node("ReduceSum", ["latent_mask", "last_axis"], ["mask_count"], keepdims=1),
             node("Add", ["step_value", "mask_count"], ["increment_value"]),
             node("Mul", ["latent_mask", "increment_value"], ["increment"]),
             node("Sub", ["one", "latent_mask"], ["outside"]),
             node("Mul", ["noisy_latent", "outside"], ["outside_frames"]),
             node("ReduceSum", ["outside_frames", "last_axis"], ["leak"], keepdims=1),
             node("Add", ["noisy_latent", "increment"], ["stepped"]),
             node("Add", ["stepped", "leak"], ["next_latent"])]
    inits = [const("hundred", [100.0], np.float32), const("one", [1.0], np.float32),
             const("last_axis", [2], np.int64)]
    output_type, output_shape, metadata = FLOAT, [1, C, frames], None
    if output == "float16":
        nodes.append(node("Cast", ["next_latent"], [output_name], to=FLOAT16))
        output_type = FLOAT16
    elif output == "padded":
        nodes.append(node("Identity", ["next_latent"], [output_name]))
        metadata = {"outputs": [{"name": output_name, "dataType": "Float32", "shape": [1, C, frames],
                                 "strides": [C * (frames + 8), frames + 8, 1]}]}
    elif output == "short":
        nodes += [node("Reshape", ["next_latent", "flat"], ["flat_latent"]),
                  node("Slice", ["flat_latent", "start", "stop"], [output_name])]
        inits += [const("flat", [-1], np.int64), const("start", [0], np.int64), const("stop", [18000], np.int64)]
        output_shape = [18000]
    else:
        nodes.append(node("Identity", ["next_latent"], [output_name]))
    inputs = [value("noisy_latent", FLOAT, [1, C, frames]), value("text_emb", FLOAT, [1, 1, N]),
              value("style_ttl", FLOAT, [1, 50, 256]), value("latent_mask", FLOAT, [1, 1, frames]),
              value("text_mask", FLOAT, [1, 1, N]), value("current_step", FLOAT, [1]),
              value("total_step", FLOAT, [1])]
    return make_model(nodes, inputs, [value(output_name, output_type, output_shape)], inits), metadata


def vocoder(output_name="wav", samples_per_frame=SAMPLES_PER_FRAME, latent_type=FLOAT):
    nodes = [node("Cast", ["latent"], ["latent_float"], to=FLOAT),
             node("Slice", ["latent_float", "first_start", "first_end"], ["first_row"]),
             node("Slice", ["latent_float", "last_start", "last_end"], ["last_row"]),
             node("Mul", ["last_row", "two"], ["last_twice"]),
             node("Add", ["first_row", "last_twice"], ["frames"]),
             node("Reshape", ["frames", "column"], ["frame_column"]),
             node("Tile", ["frame_column", "repeats"], ["tiled"]),
             node("Reshape", ["tiled", "row"], [output_name])]
    big = 1 << 30
    inits = [const("first_start", [0, 0, 0], np.int64), const("first_end", [1, 1, big], np.int64),
             const("last_start", [0, C - 1, 0], np.int64), const("last_end", [1, C, big], np.int64),
             const("two", [2.0], np.float32), const("column", [-1, 1], np.int64),
             const("repeats", [1, samples_per_frame], np.int64), const("row", [1, -1], np.int64)]
    return make_model(nodes, [value("latent", latent_type, [1, C, "L"])], [value(output_name, FLOAT, [1, "S"])],
                      inits), None


def write(folder, name, model_and_metadata):
    model, metadata = model_and_metadata
    write_bundle(os.path.join(folder, name + ".mlmodelc"), model.SerializeToString(), metadata)


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def voice_style(index):
    ttl = [[[round((k % 7) * 0.01, 2) for k in range(256)] for _ in range(50)]]
    dp = [[[0.0] * 16 for _ in range(8)]]
    dp[0][0][0] = round(0.5 + index / 10, 1)
    return {"style_ttl": {"data": ttl, "dims": [1, 50, 256], "type": "float32"},
            "style_dp": {"data": dp, "dims": [1, 8, 16], "type": "float32"}}


def main():
    output = sys.argv[1]
    repository = os.path.join(output, "supertonic-3-coreml")
    shutil.rmtree(repository, ignore_errors=True)
    write(repository, "DurationPredictor", duration_predictor())
    write(repository, "TextEncoder", text_encoder())
    write(repository, "Vocoder", vocoder())
    write(repository, "VectorEstimator", vector_estimator())
    variants_folder = os.path.join(repository, "VectorEstimatorVariants")
    for quantization in QUANTIZATIONS:
        write(variants_folder, "VectorEstimator_" + quantization, vector_estimator())
    for quantization in BUCKET_QUANTIZATIONS:
        for bucket in BUCKETS:
            write(variants_folder, "VectorEstimator_L%d_%s" % (bucket, quantization), vector_estimator(bucket))
    write_text(os.path.join(repository, "tts.json"),
               json.dumps({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                           "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}, indent=2))
    write_text(os.path.join(repository, "unicode_indexer.json"), json.dumps(list(range(1, 1025))))
    for index, voice in enumerate(VOICES):
        write_text(os.path.join(repository, "voice_styles", voice + ".json"),
                   json.dumps(voice_style(index), separators=(",", ":")))

    variants = os.path.join(output, "Variants")
    shutil.rmtree(variants, ignore_errors=True)
    write(variants, "DurationPredictorFloat16", duration_predictor(output_type=FLOAT16))
    write(variants, "DurationPredictorNoOutput", duration_predictor(output_name="length"))
    write(variants, "TextEncoderNoOutput", text_encoder(output_name="embedding"))
    write(variants, "VectorEstimatorNoOutput", vector_estimator(output_name="latent_out"))
    write(variants, "VectorEstimatorFloat16", vector_estimator(output="float16"))
    write(variants, "VectorEstimatorPadded", vector_estimator(128, output="padded"))
    write(variants, "VectorEstimatorShort", vector_estimator(128, output="short"))
    write(variants, "VocoderNoOutput", vocoder(output_name="audio"))
    write(variants, "VocoderShort", vocoder(samples_per_frame=1000))
    write(variants, "VocoderEmpty", vocoder(samples_per_frame=0))
    write(variants, "VocoderInt32Latent", vocoder(latent_type=INT32))
    write_bundle(os.path.join(output, "damaged.mlmodelc"), b"\xff\x00 this is no graph \x07" * 8)


if __name__ == "__main__":
    main()

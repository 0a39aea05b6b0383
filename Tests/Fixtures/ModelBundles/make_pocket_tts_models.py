#!/usr/bin/python3
"""Makes the PocketTTS fixtures.

usage: make_pocket_tts_models.py OUTPUT_FOLDER

tokenizer.model      a hand-written SentencePiece model: the pieces of VOCABULARY in
                     order, each message "0A len [0A len utf8] [15 float32-LE]" with a
                     piece kind (field 3) in some, between top-level fields the reader
                     must skip (wire types 0, 1, 2 and 5)
Real/spm.model       a small unigram model trained by spm_train on CORPUS_WORDS
Real/pieces.json     its pieces and scores in id order, as the sentencepiece module
                     reports them: [{"piece": text, "score": number}, ...]
Real/encoded.json    the ids the sentencepiece module gives SENTENCES: [{"text": t, "ids": [...]}, ...]

Pack/constants_bin   a language pack's constants, little-endian float32 without header:
  bos_emb.bin            32 values, value i = i / 32 - 0.5
  text_embed_table.bin   TABLE_ROWS rows of 1024, row r column d = r + d / 1024
  tokenizer.model        the hand-written model above
  bos_before_voice.bin   1024 values, value d = 1 - d / 1024
  alba.safetensors       a voice of 6 layers with S = 125
  deep_24.safetensors    a voice of 24 layers with S = 125
A voice's cache of layer L holds at [kind, 0, s, h, d] the value L * 1000 + kind * 500 + s + d / 64,
and its offset is 100 + L. Each file carries a "__metadata__" member and tensors in name order.

Discovery/<name>.mlmodelc   models whose inputs and outputs have the names and shapes of DISCOVERY_MODELS
                            (float32; every output a broadcast of one constant), for the feature-name
                            discovery of the transformer caches and the Mimi decoder state
SeededRNG.json       seeded_rng_reference.py's draws for its seeds

The pack's models (6 layers, every array float32), which write what they are given where a test can see it:
  cond_prefill.mlmodelc        "conditioning" [1, 256, 1024] + "valid_len" [1] + cache<i>/position<i>: the 256
                               rows are added into every layer's key half from its position on; outputs
                               "new_cache_<2i+1>_k" and "var_<2i+2>" (position + valid_len)
  flowlm_step.mlmodelc         "sequence" [1, 1, 32] + "bos_emb" [32] + caches: one row of position + 1 added at
  flowlm_stepv2.mlmodelc       the position; "transformer" [1, 1, 1024] = bos_emb tiled + position; "eos"
                               [1, 1, 1] = 1 from position EOS_NEVER on (never), else -10; positions + 1
  flow_decoder_fused.mlmodelc  "latent_final" [1, 32] = "latent_init" + the first 32 of "transformer_out"
  mimi_decoder.mlmodelc        "latent" [1, 32] and the states of MIMI_STATES; "audio" [1, 1, 1920] = the latent
                               tiled + the call counter "attn0_offset"; every state output its input + 1, some
                               named like their input, some renamed
  cond_prefill_ane.mlmodelc    the split-cache pair: "k_cache<i>", "v_cache<i>" [1, 512, 16, 64], "position<i>";
  flowlm_step_ane.mlmodelc     values written twice the keys; outputs "new_k_cache<i>", "new_v_cache<i>",
                               "new_position<i>" (and "transformer_out" = "sequence" tiled + position, "is_eos")
  constants_bin/mimi_init_state/<state>.bin   for some states: counting values, one float short, or none
Passthrough<L>/flowlm_step.mlmodelc   the flow-LM step for L = 6 and 24 layers whose caches pass through
                           unchanged, and cond_prefill for as many layers, for the frame benchmarks
Variants/<name>.mlmodelc   cond_step (one [1, 1, 1024] row, position + 1), the flow-LM step signalling the end
                           from positions EOS_VARIANTS, with a float16 padded logit, a logit of exactly -4 or
                           NaN, or positions that jump by 200; decoders with a float16 or padded output or
                           another output name; a Mimi decoder that fails on one call

State/pocket_state.mlmodelc   the stateful flow-LM: states k_cache<i>, v_cache<i> (i < 6), Float16
                     [1, 512, 16, 64]; "prefill" ("conditioning" [1, 256, 1024], "valid_len" [1],
                     "position" [1] -> "new_position" = position + valid_len) writes conditioning row r
                     into every key cache at position + r for r < valid_len, its negation into every
                     value cache; "generate" ("sequence" [1, 1, 32], "latent_init" [1, 32],
                     "position" [1]) gives "latent_final" [1, 32] = the first 32 values of k_cache0's
                     rows below the position, summed, + sequence + latent_init, and "is_eos" [1] =
                     position, and writes the sum of latent_init into row `position` of every cache
State/Variants       noNewPosition, noLatent, noEos (an output left out); shortLatent (31 values);
                     emptyEos (no value); otherOutputTypes (a Float16 latent in rows of 64, a Double
                     "is_eos"); float32States (the caches Float32); shortStates ([1, 256, 16, 64]);
                     paddedStates (strides [589824, 1152, 72, 1]); permutedStates (strides [524288, 64,
                     32768, 1]); flatStates ([512, 1024] with rows of 1040); layers24 (24 layers, a
                     "generate" that ignores them)
Encoder/mimi_encoderv2.mlmodelc  "audio" [1, 1, 240000] -> "conditioning" [1, 125, 1024], value
                     (f, d) = f + d / 1024 + the sum of samples 1920 f ... 1920 f + 1919
Encoder/Variants     float16 (the same as Float16); paddedFloat32 and paddedFloat16 (rows of 1040,
                     frames 131072 apart); noConditioning (named "other"); flat ([125, 1024])
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

from onnx import TensorProto, helper, numpy_helper
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_model_bundles import make_model, value, write_bundle, write_function_folder  # noqa: E402
import seeded_rng_reference  # noqa: E402

# (text, score, kind); None leaves a field out.
VOCABULARY = [
    ("<unk>", 0.0, 2),
    ("\u2581", -1.0, None),
    ("a", -2.0, None),
    ("b", -2.0, 1),
    ("\u2581ab", -4.0, None),
    ("caf\u00e9", -3.0, None),
    (None, -1.5, None),
    ("x", None, None),
]

CORPUS_WORDS = (
    "the quiet river runs past the old mill where children play in summer and the miller "
    "tells stories of storms that came over the hills long ago when the village was small "
    "every morning the baker opens his shop and the smell of bread fills the narrow street "
    "travellers stop to rest by the fountain and talk about the roads they have walked "
    "winter brings snow to the mountains and the shepherds lead their flocks down to the valley"
).split()

# Plain lower-case text of the training letters, which the model's own normalizer leaves as it is.
SENTENCES = [
    "the river runs past the old mill",
    "every morning the baker tells stories",
    "snow came over the narrow valley and the shepherds walked",
]


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_bytes(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def piece_message(text, score, kind):
    body = b""
    if text is not None:
        body += field_bytes(1, text.encode("utf-8"))
    if score is not None:
        body += varint(2 << 3 | 5) + struct.pack("<f", score)
    if kind is not None:
        body += varint(3 << 3 | 0) + varint(kind)
    return field_bytes(1, body)


def handwritten_model():
    skipped = [
        varint(3 << 3 | 0) + varint(300),  # a varint field
        varint(4 << 3 | 1) + struct.pack("<d", 1.25),  # a 64-bit field
        field_bytes(2, b"\x0a\x03abc"),  # a message that looks like a piece, in field 2
        varint(5 << 3 | 5) + struct.pack("<f", 2.5),  # a 32-bit field
    ]
    out = bytearray()
    for index, (text, score, kind) in enumerate(VOCABULARY):
        out += skipped[index % len(skipped)]
        out += piece_message(text, score, kind)
    return bytes(out)


def corpus():
    # A fixed walk through the words, a dozen to a line, so the text is the same on every run.
    state = 12345
    lines = []
    for _ in range(60):
        words = []
        for _ in range(12):
            state = (state * 1103515245 + 12345) % (1 << 31)
            words.append(CORPUS_WORDS[state % len(CORPUS_WORDS)])
        lines.append(" ".join(words))
    return "\n".join(lines) + "\n"


def trained_model(folder):
    import sentencepiece

    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        text = os.path.join(scratch, "corpus.txt")
        with open(text, "w", encoding="utf-8") as handle:
            handle.write(corpus())
        prefix = os.path.join(scratch, "spm")
        # Relative names: the model records them, and must come out the same on every run.
        subprocess.run(
            ["spm_train", "--input=corpus.txt", "--model_prefix=spm", "--model_type=unigram",
             "--vocab_size=200", "--hard_vocab_limit=false", "--num_threads=1", "--minloglevel=2"],
            check=True, cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(prefix + ".model", "rb") as handle:
            model = handle.read()
    with open(os.path.join(folder, "spm.model"), "wb") as handle:
        handle.write(model)
    processor = sentencepiece.SentencePieceProcessor(model_proto=model)
    pieces = [{"piece": processor.id_to_piece(i), "score": processor.get_score(i)}
              for i in range(processor.get_piece_size())]
    with open(os.path.join(folder, "pieces.json"), "w", encoding="utf-8") as handle:
        json.dump(pieces, handle, ensure_ascii=False, indent=0)
    encoded = [{"text": text, "ids": processor.encode(text)} for text in SENTENCES]
    with open(os.path.join(folder, "encoded.json"), "w", encoding="utf-8") as handle:
        json.dump(encoded, handle, indent=0)


TABLE_ROWS = 48
VOICE_SEQUENCE = 125


def float_file(path, values):
    with open(path, "wb") as handle:
        handle.write(struct.pack("<%df" % len(values), *values))


def layer_cache(layer, sequence):
    # [2, 1, S, 16, 64], last index fastest.
    row = [d / 64 for d in range(64)] * 16
    out = bytearray()
    for kind in range(2):
        for s in range(sequence):
            base = layer * 1000 + kind * 500 + s
            out += struct.pack("<1024f", *[base + v for v in row])
    return bytes(out)


def voice_file(path, layers, sequence):
    tensors = []
    for layer in range(layers):
        name = "transformer.layers.%d.self_attn/" % layer
        tensors.append((name + "cache", "F32", [2, 1, sequence, 16, 64], layer_cache(layer, sequence)))
        tensors.append((name + "offset", "I64", [1], struct.pack("<q", 100 + layer)))
    header = {"__metadata__": {"format": "pt"}}
    data = bytearray()
    for name, dtype, shape, payload in sorted(tensors):
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(payload)]}
        data += payload
    text = json.dumps(header, sort_keys=True).encode("utf-8")
    with open(path, "wb") as handle:
        handle.write(struct.pack("<Q", len(text)) + text + bytes(data))


def language_pack(folder):
    constants = os.path.join(folder, "constants_bin")
    os.makedirs(constants, exist_ok=True)
    float_file(os.path.join(constants, "bos_emb.bin"), [i / 32 - 0.5 for i in range(32)])
    float_file(os.path.join(constants, "text_embed_table.bin"),
               [r + d / 1024 for r in range(TABLE_ROWS) for d in range(1024)])
    with open(os.path.join(constants, "tokenizer.model"), "wb") as handle:
        handle.write(handwritten_model())
    float_file(os.path.join(constants, "bos_before_voice.bin"), [1 - d / 1024 for d in range(1024)])
    voice_file(os.path.join(constants, "alba.safetensors"), 6, VOICE_SEQUENCE)
    voice_file(os.path.join(constants, "deep_24.safetensors"), 24, VOICE_SEQUENCE)
STATE_ROWS = 512
STATE_SHAPE = [1, STATE_ROWS, 16, 64]
STATE_LAYERS = 6


def state_names(layers):
    return [kind + "_cache" + str(i) for i in range(layers) for kind in ("k", "v")]


def state_declarations(layers, data_type="Float16", shape=None, strides=None):
    declarations = []
    for name in state_names(layers):
        declaration = {"name": name, "dataType": data_type, "shape": shape or STATE_SHAPE}
        if strides:
            declaration["strides"] = strides
        declarations.append(declaration)
    return declarations


def prefill_function(layers, state_type, new_position=True):
    rows = STATE_ROWS
    nodes = [helper.make_node("Reshape", ["conditioning", "cond_shape"], ["cond_rows"]),
             helper.make_node("Sub", ["arange", "position"], ["relative"]),
             helper.make_node("Min", ["relative", "last_row"], ["below_last"]),
             helper.make_node("Max", ["below_last", "zero"], ["clipped"]),
             helper.make_node("Cast", ["clipped"], ["row_index"], to=TensorProto.INT64),
             helper.make_node("Gather", ["cond_rows", "row_index"], ["gathered"], axis=0),
             helper.make_node("Reshape", ["gathered", "state_shape"], ["written"]),
             helper.make_node("Neg", ["written"], ["negated"]),
             helper.make_node("Cast", ["written"], ["key_rows"], to=state_type),
             helper.make_node("Cast", ["negated"], ["value_rows"], to=state_type),
             helper.make_node("Add", ["position", "valid_len"], ["end"]),
             helper.make_node("Less", ["arange", "position"], ["before"]),
             helper.make_node("Not", ["before"], ["from_start"]),
             helper.make_node("Less", ["arange", "end"], ["before_end"]),
             helper.make_node("And", ["from_start", "before_end"], ["inside"]),
             helper.make_node("Reshape", ["inside", "mask_shape"], ["mask"])]
    for name in state_names(layers):
        rows_written = "key_rows" if name.startswith("k") else "value_rows"
        nodes.append(helper.make_node("Where", ["mask", rows_written, name], [name + "__next"]))
    outputs = [value(name + "__next", state_type, STATE_SHAPE) for name in state_names(layers)]
    if new_position:
        nodes.append(helper.make_node("Identity", ["end"], ["new_position"]))
        outputs.append(value("new_position", TensorProto.FLOAT, [1]))
    inits = [numpy_helper.from_array(np.array([256, 1024], np.int64), "cond_shape"),
             numpy_helper.from_array(np.array(STATE_SHAPE, np.int64), "state_shape"),
             numpy_helper.from_array(np.array([1, rows, 1, 1], np.int64), "mask_shape"),
             numpy_helper.from_array(np.arange(rows, dtype=np.float32), "arange"),
             numpy_helper.from_array(np.array([255.0], np.float32), "last_row"),
             numpy_helper.from_array(np.array([0.0], np.float32), "zero")]
    inputs = [value(name, state_type, STATE_SHAPE) for name in state_names(layers)]
    inputs += [value("conditioning", TensorProto.FLOAT, [1, 256, 1024]),
               value("valid_len", TensorProto.FLOAT, [1]), value("position", TensorProto.FLOAT, [1])]
    return make_model(nodes, inputs, outputs, inits)


def generate_function(layers, state_type, latent=True, eos=True, reads_state=True, latent_width=32,
                      output_types=(TensorProto.FLOAT, TensorProto.FLOAT), empty_eos=False):
    rows = STATE_ROWS
    nodes = [helper.make_node("Reshape", ["sequence", "latent_shape"], ["previous"]),
             helper.make_node("Add", ["previous", "latent_init"], ["step"])]
    inits = [numpy_helper.from_array(np.array([1, 32], np.int64), "latent_shape")]
    inputs = [value("sequence", TensorProto.FLOAT, [1, 1, 32]), value("latent_init", TensorProto.FLOAT, [1, 32]),
              value("position", TensorProto.FLOAT, [1])]
    outputs = []
    total = "step"
    if reads_state:
        inputs = [value(name, state_type, STATE_SHAPE) for name in state_names(layers)] + inputs
        nodes += [helper.make_node("Cast", ["k_cache0"], ["keys"], to=TensorProto.FLOAT),
                  helper.make_node("Reshape", ["keys", "rows_shape"], ["key_rows"]),
                  helper.make_node("Slice", ["key_rows", "head_start", "head_end", "head_axis"], ["heads"]),
                  helper.make_node("Less", ["arange_column", "position"], ["filled"]),
                  helper.make_node("Cast", ["filled"], ["filled_weight"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", ["heads", "filled_weight"], ["filled_heads"]),
                  helper.make_node("ReduceSum", ["filled_heads", "rows_axis"], ["history"], keepdims=1),
                  helper.make_node("Add", ["history", "step"], ["with_history"]),
                  helper.make_node("ReduceSum", ["latent_init"], ["noise_sum"], keepdims=1),
                  helper.make_node("Reshape", ["noise_sum", "one_shape"], ["noise_total"]),
                  helper.make_node("Cast", ["noise_total"], ["fill"], to=state_type),
                  helper.make_node("Equal", ["arange", "position"], ["at_position"]),
                  helper.make_node("Reshape", ["at_position", "mask_shape"], ["row_mask"])]
        for name in state_names(layers):
            nodes.append(helper.make_node("Where", ["row_mask", "fill", name], [name + "__next"]))
            outputs.append(value(name + "__next", state_type, STATE_SHAPE))
        inits += [numpy_helper.from_array(np.array([rows, 1024], np.int64), "rows_shape"),
                  numpy_helper.from_array(np.array([0], np.int64), "head_start"),
                  numpy_helper.from_array(np.array([32], np.int64), "head_end"),
                  numpy_helper.from_array(np.array([1], np.int64), "head_axis"),
                  numpy_helper.from_array(np.array([0], np.int64), "rows_axis"),
                  numpy_helper.from_array(np.array([1], np.int64), "one_shape"),
                  numpy_helper.from_array(np.array([1, rows, 1, 1], np.int64), "mask_shape"),
                  numpy_helper.from_array(np.arange(rows, dtype=np.float32), "arange"),
                  numpy_helper.from_array(np.arange(rows, dtype=np.float32).reshape(rows, 1), "arange_column")]
        total = "with_history"
    latent_type, eos_type = output_types
    if latent:
        nodes += [helper.make_node("Slice", [total, "zero_start", "latent_end", "last_axis"], ["latent_values"]),
                  helper.make_node("Cast", ["latent_values"], ["latent_final"], to=latent_type)]
        outputs.append(value("latent_final", latent_type, [1, latent_width]))
    if eos:
        nodes += [helper.make_node("Slice", ["position", "zero_start", "eos_end", "zero_start"], ["eos_values"]),
                  helper.make_node("Cast", ["eos_values"], ["is_eos"], to=eos_type)]
        outputs.append(value("is_eos", eos_type, [0 if empty_eos else 1]))
    inits += [numpy_helper.from_array(np.array([0], np.int64), "zero_start"),
              numpy_helper.from_array(np.array([latent_width], np.int64), "latent_end"),
              numpy_helper.from_array(np.array([0 if empty_eos else 1], np.int64), "eos_end"),
              numpy_helper.from_array(np.array([1], np.int64), "last_axis")]
    return make_model(nodes, inputs, outputs, inits)


def state_models(folder):
    """The stateful flow-LM and its variants (see the module's description)."""
    half, single = TensorProto.FLOAT16, TensorProto.FLOAT
    layers = STATE_LAYERS

    def write(path, functions, **declaration):
        write_function_folder(os.path.join(folder, path), functions, state_declarations(layers, **declaration),
                              "generate")

    both = {"prefill": prefill_function(layers, half), "generate": generate_function(layers, half)}
    write("pocket_state.mlmodelc", both)
    variants = "Variants"
    write(os.path.join(variants, "noNewPosition.mlmodelc"),
          dict(both, prefill=prefill_function(layers, half, new_position=False)))
    write(os.path.join(variants, "noLatent.mlmodelc"), {"generate": generate_function(layers, half, latent=False)})
    write(os.path.join(variants, "noEos.mlmodelc"), {"generate": generate_function(layers, half, eos=False)})
    write(os.path.join(variants, "shortLatent.mlmodelc"), {"generate": generate_function(layers, half, latent_width=31)})
    write(os.path.join(variants, "emptyEos.mlmodelc"), {"generate": generate_function(layers, half, empty_eos=True)})
    # Float16 latents in padded rows and a double end-of-speech logit, read by logical index.
    write(os.path.join(variants, "otherOutputTypes.mlmodelc"),
          {"generate": (generate_function(layers, half, output_types=(TensorProto.FLOAT16, TensorProto.DOUBLE)),
                        {"outputs": [{"name": "latent_final", "strides": [64, 2]}]})})
    write(os.path.join(variants, "float32States.mlmodelc"), {"generate": generate_function(layers, single)},
          data_type="Float32")
    ignoring = {"generate": generate_function(layers, half, reads_state=False)}
    write(os.path.join(variants, "shortStates.mlmodelc"), ignoring, shape=[1, 256, 16, 64])
    write(os.path.join(variants, "paddedStates.mlmodelc"), both, strides=[589824, 1152, 72, 1])
    write(os.path.join(variants, "permutedStates.mlmodelc"), both, strides=[524288, 64, 32768, 1])
    write(os.path.join(variants, "flatStates.mlmodelc"), ignoring, shape=[512, 1024], strides=[1040, 1])
    write_function_folder(os.path.join(folder, variants, "layers24.mlmodelc"), ignoring, state_declarations(24),
                          "generate")


def encoder_models(folder):
    """The Mimi encoder and its variants (see the module's description)."""
    frames, width = 125, 1024
    pattern = (np.arange(frames, dtype=np.float32).reshape(frames, 1)
               + np.arange(width, dtype=np.float32).reshape(1, width) / 1024)

    def encoder(output_type=TensorProto.FLOAT, name="conditioning", shape=(1, frames, width)):
        nodes = [helper.make_node("Reshape", ["audio", "frame_shape"], ["frames"]),
                 helper.make_node("ReduceSum", ["frames", "frame_axis"], ["sums"], keepdims=1),
                 helper.make_node("Add", ["pattern", "sums"], ["values"]),
                 helper.make_node("Reshape", ["values", "output_shape"], ["shaped"]),
                 helper.make_node("Cast", ["shaped"], [name], to=output_type)]
        inits = [numpy_helper.from_array(np.array([frames, 1920], np.int64), "frame_shape"),
                 numpy_helper.from_array(np.array([1], np.int64), "frame_axis"),
                 numpy_helper.from_array(pattern, "pattern"),
                 numpy_helper.from_array(np.array(shape, np.int64), "output_shape")]
        return make_model(nodes, [value("audio", TensorProto.FLOAT, [1, 1, 240000])],
                          [value(name, output_type, list(shape))], inits).SerializeToString()

    padded = {"outputs": [{"name": "conditioning", "strides": [131072, 1040, 1]}]}
    write_bundle(os.path.join(folder, "mimi_encoderv2.mlmodelc"), encoder())
    variants = os.path.join(folder, "Variants")
    write_bundle(os.path.join(variants, "float16.mlmodelc"), encoder(TensorProto.FLOAT16))
    write_bundle(os.path.join(variants, "paddedFloat32.mlmodelc"), encoder(), padded)
    write_bundle(os.path.join(variants, "paddedFloat16.mlmodelc"), encoder(TensorProto.FLOAT16), padded)
    write_bundle(os.path.join(variants, "noConditioning.mlmodelc"), encoder(name="other"))
    write_bundle(os.path.join(variants, "flat.mlmodelc"), encoder(shape=(frames, width)))


CACHE = [2, 1, 512, 16, 64]
MIMI_CONV = [1, 512, 6]
MIMI_SMALL = [1, 16]


def caches(*names):
    return [(name, CACHE) for name in names]


def positions(*names):
    return [(name, [1]) for name in names]


# name: (inputs, outputs), each a list of (feature name, shape); outputs in declared order.
DISCOVERY_MODELS = {
    # Caches in layer order 1, 3, 5 … 11 by number, not text; a transformer output, a logit and a
    # half-length cache that is no cache.
    "cond_order": ([("x", [1])],
                   caches("new_cache_11_x", "new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                          "new_cache_7_x", "new_cache_9_x")
                   + positions("pos_10", "pos_2", "pos", "pos_4", "pos_6", "pos_8")
                   + [("transformer", [1, 1, 1024]), ("logit", [1, 1, 1]), ("short_cache", [2, 1, 256, 16, 64])]),
    # Numbers 0 and 2 also give layer 0; names without an index go last; ties by text.
    "cond_ties": ([("x", [1])],
                  caches("zz_cache", "new_cache_7", "new_cache_3_a", "new_cache_2_b", "new_cache_1_a",
                         "new_cache_0_b")
                  + positions("p1", "p2", "p3", "p4", "p5", "p6")),
    "five_caches": ([("x", [1])],
                    caches("c_1_a", "c_2_a", "c_3_a", "c_4_a", "c_5_a")
                    + positions("p1", "p2", "p3", "p4", "p5", "p6")),
    "seven_positions": ([("x", [1])],
                        caches("c1", "c2", "c3", "c4", "c5", "c6")
                        + positions("p1", "p2", "p3", "p4", "p5", "p6", "p7") + [("t", [1, 1, 1024])]),
    "flow_without_logit": ([("x", [1])],
                           caches("c1", "c2", "c3", "c4", "c5", "c6")
                           + positions("p1", "p2", "p3", "p4", "p5", "p6") + [("t", [1, 1, 1024])]),
    # Every state output named after its input; an input that is no known state.
    "mimi_same_names": ([("latent", [1, 32]), ("upsample_partial", MIMI_SMALL), ("attn0_cache", [2, 1, 8, 64]),
                         ("attn1_cache", [2, 1, 8, 64]), ("conv0_prev", MIMI_CONV), ("extra_state", [1, 4])],
                        [("audio", [1, 1, 1920]), ("conv0_prev", MIMI_CONV), ("attn1_cache", [2, 1, 8, 64]),
                         ("upsample_partial", MIMI_SMALL), ("attn0_cache", [2, 1, 8, 64])]),
    # State outputs matched by shape: numbered names first, by number, then text; a latent of a state's
    # shape; a flat frame before the audio and a second audio-shaped output after it.
    "mimi_buckets": ([("latent", MIMI_CONV), ("upsample_partial", MIMI_SMALL), ("attn0_cache", MIMI_SMALL),
                      ("attn0_offset", MIMI_SMALL), ("conv0_prev", MIMI_CONV), ("conv0_first", MIMI_SMALL),
                      ("convtr0_partial", MIMI_SMALL), ("res0_conv0_prev", MIMI_CONV),
                      ("res0_conv0_first", MIMI_SMALL)],
                     [("flat", [1, 1920]), ("audio_a", [1, 1, 1920]), ("var_100", MIMI_SMALL), ("var_x", MIMI_SMALL),
                      ("var_10", MIMI_SMALL), ("b_5", MIMI_SMALL), ("var_9", MIMI_SMALL), ("a_5", MIMI_SMALL),
                      ("out_2", MIMI_CONV), ("out_1", MIMI_CONV), ("audio_b", [1, 1, 1920])]),
    "mimi_one_short": ([("latent", [1, 32]), ("conv0_prev", MIMI_CONV), ("res0_conv0_prev", MIMI_CONV)],
                       [("audio", [1, 1, 1920]), ("next_state", MIMI_CONV)]),
    "mimi_flat_audio": ([("latent", [1, 32])], [("audio", [1, 1920])]),
}


def discovery_model(name, inputs, outputs):
    # Graph outputs are "out_<i>" (a graph value cannot share an input's name); the metadata gives
    # each its feature name.
    one = numpy_helper.from_array(np.ones([1], np.float32), "one")
    initializers = [one]
    nodes = []
    for index, (_, shape) in enumerate(outputs):
        initializers.append(numpy_helper.from_array(np.array(shape, np.int64), "shape_%d" % index))
        nodes.append(helper.make_node("Expand", ["one", "shape_%d" % index], ["out_%d" % index]))
    model = make_model(nodes, [value(n, TensorProto.FLOAT, s) for n, s in inputs],
                       [value("out_%d" % i, TensorProto.FLOAT, s) for i, (_, s) in enumerate(outputs)],
                       initializers, name=name)
    metadata = {"outputs": [{"name": feature, "graphName": "out_%d" % i} for i, (feature, _) in enumerate(outputs)]}
    return model, metadata


def discovery_models(folder):
    for name, (inputs, outputs) in DISCOVERY_MODELS.items():
        model, metadata = discovery_model(name, inputs, outputs)
        write_bundle(os.path.join(folder, name + ".mlmodelc"), model.SerializeToString(), metadata)


LAYERS = 6
CAPACITY = 512
EOS_NEVER = 1 << 20
EOS_VARIANTS = {"flowlm_step_eos_at_0": 0, "flowlm_step_eos_at_110": 110}
# The Mimi call counter starts at 5 (its initial file): 44 is the 40th call, the third frame of a second
# chunk after a first of 37.
MIMI_FAILING_CALL_COUNTER = 44
# Mimi states: (name, shape, output name); the output is the input's own name or another one.
MIMI_STATES = [("upsample_partial", [1, 16], "upsample_partial"), ("attn0_cache", [2, 1, 4, 8], "var_31"),
               ("attn0_offset", [1], "attn0_offset"), ("conv0_prev", [1, 32, 2], "var_9"),
               ("res0_conv0_prev", [1, 32, 2], "var_10")]


def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype), name)


class Graph:
    """Nodes and initializers of one model, with fresh value names."""

    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def fresh(self, hint):
        self.count += 1
        return "%s_%d" % (hint, self.count)

    def op(self, kind, inputs, hint="v", **attributes):
        out = self.fresh(hint)
        self.nodes.append(helper.make_node(kind, inputs, [out], **attributes))
        return out

    def const(self, values, dtype=np.int64):
        name = self.fresh("c")
        self.inits.append(const(name, values, dtype))
        return name

    def write_rows(self, cache, rows, position, cache_shape, row_axis, keys_only_axis, out):
        """cache + rows placed at the integer of `position` along row_axis (rows beyond the capacity
        are dropped); with keys_only_axis the rows go to index 0 of that axis only."""
        p = self.op("Cast", [position], to=TensorProto.INT64)
        rest = self.op("Sub", [self.const([CAPACITY]), p])
        rank = len(cache_shape)
        begin = [self.const([0] * row_axis), p, self.const([0] * (rank - row_axis - 1))]
        end_before = [0] * row_axis
        if keys_only_axis is not None:
            end_before[keys_only_axis] = cache_shape[keys_only_axis] - 1
        end = [self.const(end_before), rest, self.const([0] * (rank - row_axis - 1))]
        pads = self.op("Concat", [x for x in begin + end if x], axis=0)
        padded = self.op("Pad", [rows, pads])
        sliced = self.op("Slice", [padded, self.const([0]), self.const([CAPACITY]), self.const([row_axis])])
        self.nodes.append(helper.make_node("Add", [cache, sliced], [out]))


def float_inputs(features):
    return [value(n, TensorProto.FLOAT, s) for n, s in features]


def bundle(folder, name, graph, inputs, outputs, metadata=None):
    model = make_model(graph.nodes, float_inputs(inputs),
                       [value(n, t, s) for n, s, t in outputs], graph.inits, name=name)
    write_bundle(os.path.join(folder, name + ".mlmodelc"), model.SerializeToString(), metadata)


def joint_conditioning_model(folder, name, rows, cache_names, position_names, advance_by_valid_len, layers=LAYERS):
    """Adds "conditioning" [1, rows, 1024] into the key half of every layer at its position."""
    graph = Graph()
    cache = [2, 1, CAPACITY, 16, 64]
    inputs = [("conditioning", [1, rows, 1024])] + ([("valid_len", [1])] if advance_by_valid_len else [])
    shaped = graph.op("Reshape", ["conditioning", graph.const([1, 1, rows, 16, 64])])
    outputs = []
    step = "valid_len" if advance_by_valid_len else graph.const([1.0], np.float32)
    for i in range(layers):
        inputs += [("cache%d" % i, cache), ("position%d" % i, [1])]
        graph.write_rows("cache%d" % i, shaped, "position%d" % i, cache, 2, 0, cache_names[i])
        graph.nodes.append(helper.make_node("Add", ["position%d" % i, step], [position_names[i]]))
        outputs += [(cache_names[i], cache, TensorProto.FLOAT), (position_names[i], [1], TensorProto.FLOAT)]
    bundle(folder, name, graph, inputs, outputs)


def joint_flow_step_model(folder, name, eos_from, layers=LAYERS, write=True, half_padded_logit=False,
                          logit_constant=None, advance=1.0):
    """One row of position + 1 per layer; a transformer output from "bos_emb" and the position; positions
    advance by `advance`; the logit a constant when one is given."""
    graph = Graph()
    cache = [2, 1, CAPACITY, 16, 64]
    inputs = [("sequence", [1, 1, 32]), ("bos_emb", [32])]
    outputs = []
    for i in range(layers):
        position = "position%d" % i
        inputs += [("cache%d" % i, cache), (position, [1])]
        next_position = "new_position_%d" % (i + 1)
        graph.nodes.append(helper.make_node("Add", [position, graph.const([advance], np.float32)], [next_position]))
        cache_out = "new_cache_%d_kv" % (2 * i + 1)
        if write:
            row = graph.op("Expand", [next_position, graph.const([1, 1, 1, 16, 64])])
            graph.write_rows("cache%d" % i, row, position, cache, 2, 0, cache_out)
        else:
            graph.nodes.append(helper.make_node("Identity", ["cache%d" % i], [cache_out]))
        outputs += [(cache_out, cache, TensorProto.FLOAT), (next_position, [1], TensorProto.FLOAT)]
    tiled = graph.op("Tile", ["bos_emb", graph.const([32])])
    shifted = graph.op("Add", [tiled, "position0"])
    graph.nodes.append(helper.make_node("Reshape", [shifted, graph.const([1, 1, 1024])], ["transformer"]))
    reached = graph.op("GreaterOrEqual", ["position0", graph.const([float(eos_from)], np.float32)])
    logit = graph.op("Where", [reached, graph.const([1.0], np.float32), graph.const([-10.0], np.float32)])
    if logit_constant is not None:
        logit = graph.const([logit_constant], np.float32)
    metadata = None
    if half_padded_logit:
        shaped = graph.op("Reshape", [logit, graph.const([1, 1, 1])])
        graph.nodes.append(helper.make_node("Cast", [shaped], ["eos"], to=TensorProto.FLOAT16))
        metadata = {"outputs": [{"name": "eos", "dataType": "Float16", "shape": [1, 1, 1], "strides": [4, 4, 1]}]}
    else:
        graph.nodes.append(helper.make_node("Reshape", [logit, graph.const([1, 1, 1])], ["eos"]))
    logit_type = TensorProto.FLOAT16 if half_padded_logit else TensorProto.FLOAT
    outputs += [("transformer", [1, 1, 1024], TensorProto.FLOAT), ("eos", [1, 1, 1], logit_type)]
    bundle(folder, name, graph, inputs, outputs, metadata)


def split_model(folder, name, flow):
    """The Neural-Engine pair: keys and values in separate caches, fixed feature names."""
    graph = Graph()
    cache = [1, CAPACITY, 16, 64]
    if flow:
        inputs = [("sequence", [1, 1, 32])]
        step = graph.const([1.0], np.float32)
    else:
        inputs = [("conditioning", [1, 256, 1024]), ("valid_len", [1])]
        step = "valid_len"
    outputs = []
    for i in range(LAYERS):
        position = "position%d" % i
        inputs += [("k_cache%d" % i, cache), ("v_cache%d" % i, cache), (position, [1])]
        graph.nodes.append(helper.make_node("Add", [position, step], ["new_position%d" % i]))
        if flow:
            rows = graph.op("Expand", ["new_position%d" % i, graph.const([1, 1, 16, 64])])
        else:
            rows = graph.op("Reshape", ["conditioning", graph.const([1, 256, 16, 64])])
        doubled = graph.op("Add", [rows, rows])
        graph.write_rows("k_cache%d" % i, rows, position, cache, 1, None, "new_k_cache%d" % i)
        graph.write_rows("v_cache%d" % i, doubled, position, cache, 1, None, "new_v_cache%d" % i)
        outputs += [("new_k_cache%d" % i, cache, TensorProto.FLOAT), ("new_v_cache%d" % i, cache, TensorProto.FLOAT),
                    ("new_position%d" % i, [1], TensorProto.FLOAT)]
    if flow:
        tiled = graph.op("Tile", ["sequence", graph.const([1, 1, 32])])
        graph.nodes.append(helper.make_node("Add", [tiled, "position0"], ["transformer_out"]))
        graph.nodes.append(helper.make_node("Reshape", [graph.const([-10.0], np.float32), graph.const([1, 1, 1])],
                                            ["is_eos"]))
        outputs += [("transformer_out", [1, 1, 1024], TensorProto.FLOAT), ("is_eos", [1, 1, 1], TensorProto.FLOAT)]
    bundle(folder, name, graph, inputs, outputs)


def flow_decoder(folder, name, output="latent_final", elem_type=TensorProto.FLOAT, metadata=None):
    graph = Graph()
    head = graph.op("Slice", ["transformer_out", graph.const([0]), graph.const([32]), graph.const([1])])
    total = graph.op("Add", ["latent_init", head])
    if elem_type == TensorProto.FLOAT:
        graph.nodes.append(helper.make_node("Identity", [total], [output]))
    else:
        graph.nodes.append(helper.make_node("Cast", [total], [output], to=elem_type))
    bundle(folder, name, graph, [("transformer_out", [1, 1024]), ("latent_init", [1, 32])],
           [(output, [1, 32], elem_type)], metadata)


def mimi_decoder(folder, name, audio_type=TensorProto.FLOAT, metadata=None, fail_at=None):
    """Audio = the latent tiled to 1920 + the call counter; every state output its input + 1. With
    fail_at, the audio's Reshape asks for an impossible size on the call whose counter is fail_at."""
    graph = Graph()
    inputs = [("latent", [1, 32])] + [(n, s) for n, s, _ in MIMI_STATES]
    tiled = graph.op("Tile", ["latent", graph.const([1, 60])])
    audio = graph.op("Add", [tiled, "attn0_offset"])
    target = graph.const([1, 1, 1920])
    if fail_at is not None:
        hit = graph.op("Equal", ["attn0_offset", graph.const([float(fail_at)], np.float32)])
        extra = graph.op("Cast", [hit], to=TensorProto.INT64)
        target = graph.op("Add", [target, graph.op("Mul", [extra, graph.const([0, 0, 7])])])
    shaped = graph.op("Reshape", [audio, target])
    if audio_type == TensorProto.FLOAT:
        graph.nodes.append(helper.make_node("Identity", [shaped], ["audio_out"]))
    else:
        graph.nodes.append(helper.make_node("Cast", [shaped], ["audio_out"], to=audio_type))
    outputs = [("audio_out", [1, 1, 1920], audio_type)]
    renames = [{"name": "audio", "graphName": "audio_out"}]
    if metadata:
        renames[0].update(metadata)
    for state, shape, output in MIMI_STATES:
        graph.nodes.append(helper.make_node("Add", [state, graph.const([1.0], np.float32)], [state + "_next"]))
        outputs.append((state + "_next", shape, TensorProto.FLOAT))
        renames.append({"name": output, "graphName": state + "_next"})
    bundle(folder, name, graph, inputs, outputs, {"outputs": renames})


def mimi_initial_state(constants):
    folder = os.path.join(constants, "mimi_init_state")
    os.makedirs(folder, exist_ok=True)
    float_file(os.path.join(folder, "upsample_partial.bin"), [i + 0.5 for i in range(16)])
    float_file(os.path.join(folder, "attn0_offset.bin"), [5.0])
    float_file(os.path.join(folder, "conv0_prev.bin"), [1.0] * 63)  # one float short: starts from zeros
    float_file(os.path.join(folder, "attn0_cache.bin"), [-(i % 7) for i in range(64)])


def pack_models(pack, variants):
    cache_names = ["new_cache_%d_k" % (2 * i + 1) for i in range(LAYERS)]
    position_names = ["var_%d" % (2 * i + 2) for i in range(LAYERS)]
    joint_conditioning_model(pack, "cond_prefill", 256, cache_names, position_names, True)
    for name in ("flowlm_step", "flowlm_stepv2"):
        joint_flow_step_model(pack, name, EOS_NEVER)
    flow_decoder(pack, "flow_decoder_fused")
    mimi_decoder(pack, "mimi_decoder")
    split_model(pack, "cond_prefill_ane", False)
    split_model(pack, "flowlm_step_ane", True)
    mimi_initial_state(os.path.join(pack, "constants_bin"))

    os.makedirs(variants, exist_ok=True)
    joint_conditioning_model(variants, "cond_step", 1, ["new_cache_%d_s" % (2 * i + 1) for i in range(LAYERS)],
                             ["pos_%d" % i for i in range(LAYERS)], False)
    for name, eos_from in EOS_VARIANTS.items():
        joint_flow_step_model(variants, name, eos_from)
    joint_flow_step_model(variants, "flowlm_step_half_logit", 0, half_padded_logit=True)
    joint_flow_step_model(variants, "flowlm_step_logit_minus_4", EOS_NEVER, logit_constant=-4.0)
    joint_flow_step_model(variants, "flowlm_step_logit_nan", EOS_NEVER, logit_constant=float("nan"))
    joint_flow_step_model(variants, "flowlm_step_jump", EOS_NEVER, write=False, advance=200.0)
    mimi_decoder(variants, "mimi_decoder_fails_at_%d" % MIMI_FAILING_CALL_COUNTER, fail_at=MIMI_FAILING_CALL_COUNTER)
    flow_decoder(variants, "flow_decoder_half", elem_type=TensorProto.FLOAT16)
    flow_decoder(variants, "flow_decoder_renamed", output="latent")
    flow_decoder(variants, "flow_decoder_padded",
                 metadata={"outputs": [{"name": "latent_final", "shape": [1, 32], "strides": [48, 1]}]})
    mimi_decoder(variants, "mimi_decoder_half", audio_type=TensorProto.FLOAT16)
    mimi_decoder(variants, "mimi_decoder_padded", metadata={"shape": [1, 1, 1920], "strides": [4096, 2048, 1]})

    for layers in (6, 24):
        folder = os.path.join(os.path.dirname(pack), "Passthrough%d" % layers)
        joint_flow_step_model(folder, "flowlm_step", EOS_NEVER, layers=layers, write=False)
        joint_conditioning_model(folder, "cond_prefill", 256, ["new_cache_%d_k" % (2 * i + 1) for i in range(layers)],
                                 ["var_%d" % (2 * i + 2) for i in range(layers)], True, layers=layers)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tokenizer.model"), "wb") as handle:
        handle.write(handwritten_model())
    trained_model(os.path.join(out, "Real"))
    language_pack(os.path.join(out, "Pack"))
    discovery_models(os.path.join(out, "Discovery"))
    pack_models(os.path.join(out, "Pack"), os.path.join(out, "Variants"))
    with open(os.path.join(out, "SeededRNG.json"), "w") as handle:
        json.dump(seeded_rng_reference.reference(), handle, indent=0)
    state_models(os.path.join(out, "State"))
    encoder_models(os.path.join(out, "Encoder"))


if __name__ == "__main__":
    main()

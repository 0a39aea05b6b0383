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
from make_model_bundles import make_model, value, write_bundle  # noqa: E402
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tokenizer.model"), "wb") as handle:
        handle.write(handwritten_model())
    trained_model(os.path.join(out, "Real"))
    language_pack(os.path.join(out, "Pack"))
    discovery_models(os.path.join(out, "Discovery"))
    with open(os.path.join(out, "SeededRNG.json"), "w") as handle:
        json.dump(seeded_rng_reference.reference(), handle, indent=0)


if __name__ == "__main__":
    main()

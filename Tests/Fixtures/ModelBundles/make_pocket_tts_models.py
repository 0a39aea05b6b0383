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
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tokenizer.model"), "wb") as handle:
        handle.write(handwritten_model())
    trained_model(os.path.join(out, "Real"))
    language_pack(os.path.join(out, "Pack"))


if __name__ == "__main__":
    main()

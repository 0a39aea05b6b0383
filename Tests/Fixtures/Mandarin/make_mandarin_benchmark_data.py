#!/usr/bin/python3
"""Makes full-size Mandarin dictionary and word-cutting files for the benchmarks.

usage: make_mandarin_benchmark_data.py OUTPUT_FOLDER

From two Debian data packages (installed by scripts/bootstrap, listed in
scripts/packages/mandarin-data.txt):
  unicode-data            /usr/share/unicode/Unihan_Readings.txt.bz2 (Unicode licence):
                          each character's kMandarin reading first, then its further
                          kHanyuPinyin readings -> pinyin_single.bin
  rime-data-terra-pinyin  /usr/share/rime-data/terra_pinyin.dict.yaml (CC BY-SA 3.0, from
                          CC-CEDICT): its words of two or more characters, tone digits
                          turned into tone marks -> pinyin_phrases.bin; the same words
                          counted as begin/middle/end/single labels -> jieba_hmm_start.bin,
                          jieba_hmm_trans.bin, jieba_hmm_emit.bin (natural logs, add-one)
LICENSES.txt beside the files names both sources. Nothing here is committed.
"""
import bz2
import math
import os
import struct
import sys

UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"
TERRA = "/usr/share/rime-data/terra_pinyin.dict.yaml"
MARKS = {"a": "āáǎà", "e": "ēéěè", "i": "īíǐì", "o": "ōóǒò", "u": "ūúǔù", "ü": "ǖǘǚǜ"}


def marked(syllable):
    """zhong1 -> zhōng, lv4 -> lǜ; the neutral tone (5) and unknown forms stay unmarked."""
    if not syllable or not syllable[-1].isdigit():
        return syllable
    base, tone = syllable[:-1].replace("v", "ü"), int(syllable[-1])
    if tone < 1 or tone > 4:
        return base
    if "a" in base:
        vowel = base.index("a")
    elif "e" in base:
        vowel = base.index("e")
    elif "ou" in base:
        vowel = base.index("o")
    else:
        vowel = max((i for i, c in enumerate(base) if c in MARKS), default=-1)
        if vowel < 0:
            return base
    return base[:vowel] + MARKS[base[vowel]][tone - 1] + base[vowel + 1:]


def singles():
    readings = {}
    with bz2.open(UNIHAN, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or "\t" not in line:
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            point = int(code[2:], 16)
            entry = readings.setdefault(point, [[], []])
            if field == "kMandarin":
                entry[0] = value.split()
            elif field == "kHanyuPinyin":
                for part in value.split():
                    entry[1] += part.split(":", 1)[1].split(",")
    data = bytearray()
    for point in sorted(readings):
        first, more = readings[point]
        ordered = []
        for reading in first + more:
            if reading not in ordered:
                ordered.append(reading)
        ordered = [r.encode() for r in ordered[:255] if len(r.encode()) < 256]
        if not ordered:
            continue
        data += struct.pack("<IB", point, len(ordered))
        for reading in ordered:
            data += bytes([len(reading)]) + reading
    return bytes(data)


def words():
    found = {}
    with open(TERRA, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or len(fields[0]) < 2 or fields[0].startswith("#"):
                continue
            syllables = fields[1].split()
            if len(syllables) == len(fields[0]) and fields[0] not in found:
                found[fields[0]] = [marked(s) for s in syllables]
    return found


def phrases(table):
    data = bytearray()
    for word in sorted(table):
        text = word.encode()
        data += struct.pack("<H", len(text)) + text + bytes([len(table[word])])
        for reading in table[word]:
            encoded = reading.encode()
            data += bytes([len(encoded)]) + encoded
    return bytes(data)


def hmm(table):
    start, trans, emit = [1.0] * 4, [[1.0] * 4 for _ in range(4)], {}
    previous = None
    for word in sorted(table):
        labels = [3] if len(word) == 1 else [0] + [1] * (len(word) - 2) + [2]
        start[labels[0]] += 1
        for index, (character, label) in enumerate(zip(word, labels)):
            emit.setdefault(ord(character), [1.0] * 4)[label] += 1
            if index > 0:
                trans[labels[index - 1]][label] += 1
        if previous is not None:
            trans[previous][labels[0]] += 1
        previous = labels[-1]
    logs = lambda row: [math.log(v / sum(row)) for v in row]  # noqa: E731
    totals = [sum(emit[c][s] for c in emit) for s in range(4)]
    start_bytes = struct.pack("<4f", *logs(start))
    trans_bytes = b"".join(struct.pack("<4f", *logs(row)) for row in trans)
    emit_bytes = b"".join(struct.pack("<I4f", c, *[math.log(emit[c][s] / totals[s]) for s in range(4)])
                          for c in sorted(emit))
    return start_bytes, trans_bytes, emit_bytes


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    output = sys.argv[1]
    os.makedirs(output, exist_ok=True)
    table = words()
    write(output, "pinyin_single.bin", singles())
    write(output, "pinyin_phrases.bin", phrases(table))
    start, trans, emit = hmm(table)
    write(output, "jieba_hmm_start.bin", start)
    write(output, "jieba_hmm_trans.bin", trans)
    write(output, "jieba_hmm_emit.bin", emit)
    write(output, "LICENSES.txt",
          b"pinyin_single.bin: Unicode Character Database (Unihan), Unicode License v3, from Debian's unicode-data.\n"
          b"pinyin_phrases.bin, jieba_hmm_*.bin: Terra Pinyin dictionary (from CC-CEDICT), CC BY-SA 3.0,\n"
          b"from Debian's rime-data-terra-pinyin.\n")


if __name__ == "__main__":
    main()

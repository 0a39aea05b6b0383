"""Times numpy on the operations SmallKernelBenchmark times (the shapes of
the conformer-style block) and prints them beside the benchmark's medians
from its JSON output (argument 1), with ours / numpy. numpy runs these on one
thread."""
import json
import sys
import timeit

import numpy as np

rng = np.random.default_rng(1)


def normal(*shape):
    return rng.standard_normal(shape, dtype=np.float32)


def layer_norm(x, g, b):
    mean = x.mean(-1, keepdims=True)
    centred = x - mean
    variance = (centred * centred).mean(-1, keepdims=True)
    return centred / np.sqrt(variance + np.float32(1e-5)) * g + b


def softmax(x):
    e = np.exp(x - x.max(-1, keepdims=True))
    return e / e.sum(-1, keepdims=True)


def depthwise(x, w, b):
    padded = np.pad(x, ((0, 0), (0, 0), (4, 4)))
    windows = np.lib.stride_tricks.sliding_window_view(padded, 9, axis=2)
    return np.einsum("nctk,ck->nct", windows, w[:, 0, :], optimize=True) + b[:, None]


x = normal(1, 188, 1024)
g, b = normal(1024), normal(1024)
scores = normal(8, 188, 188)
channels = normal(1, 1024, 188)
heads = normal(188, 8, 128)
dw, db = normal(1024, 1, 9), normal(1024)
cases = {
    "BM_LayerNormalization": lambda: layer_norm(x, g, b),
    "BM_Softmax": lambda: softmax(scores),
    "BM_MulByScalar": lambda: scores * np.float32(0.125),
    "BM_AddBiasRow": lambda: x + g,
    "BM_Transpose/framesToChannels": lambda: np.ascontiguousarray(x.transpose(0, 2, 1)),
    "BM_Transpose/channelsToFrames": lambda: np.ascontiguousarray(channels.transpose(0, 2, 1)),
    "BM_Transpose/headsFirst": lambda: np.ascontiguousarray(heads.transpose(1, 0, 2)),
    "BM_Transpose/headsFirstFramesLast": lambda: np.ascontiguousarray(heads.transpose(1, 2, 0)),
    "BM_DepthwiseConv": lambda: depthwise(channels, dw, db),
}

ours = {}
with open(sys.argv[1]) as results:
    for run in json.load(results)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            ours[run["run_name"]] = run["real_time"]  # microseconds

print(f"{'operation':36} {'ours 1 thr':>11} {'ours 4 thr':>11} {'numpy':>9} {'1 thr / numpy':>14}")
for name, body in cases.items():
    body()
    repeats = 50
    numpy_us = min(timeit.repeat(body, number=repeats, repeat=5)) / repeats * 1e6
    one = ours.get(f"{name}/1/real_time")
    four = ours.get(f"{name}/4/real_time")
    ratio = f"{one / numpy_us:14.2f}" if one else f"{'-':>14}"
    print(f"{name:36} {one or 0:9.1f}us {four or 0:9.1f}us {numpy_us:7.1f}us {ratio}")

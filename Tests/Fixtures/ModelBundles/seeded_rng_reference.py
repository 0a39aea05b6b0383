"""The PocketTTS seeded generator, written out step by step as a reference for its tests.

SplitMix64 seeding of four words, xoshiro256** steps, the multiply-and-reject bounded draw
on the low 32 bits, and the single-precision draw in [lo, 1]. Integers are masked to 64 bits.
"""
import numpy as np

MASK = (1 << 64) - 1
SEEDS = [0, 1, 42, 0xDEADBEEFCAFEF00D, MASK]
BOUNDS = [1, 7, 16777217, 0x80000001, 0xFFFFFFFF]
FLOAT_LOWS = [np.float32(0.0), np.float32(1.4e-45)]


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


class Generator:
    def __init__(self, seed):
        self.s = []
        for k in range(1, 5):
            z = (seed + k * 0x9E3779B97F4A7C15) & MASK
            z ^= z >> 30
            z = (z * 0xBF58476D1CE4E5B9) & MASK
            z ^= z >> 27
            z = (z * 0x94D049BB133111EB) & MASK
            z ^= z >> 31
            self.s.append(z)
        self.rejections = 0

    def next(self):
        s0, s1, s2, s3 = self.s
        result = (rotl((s1 * 5) & MASK, 7) * 9) & MASK
        t = (s1 << 17) & MASK
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = rotl(s3, 45)
        self.s = [s0, s1, s2, s3]
        return result

    def bounded(self, bound):
        m = (self.next() & 0xFFFFFFFF) * bound
        if m & 0xFFFFFFFF < bound:
            t = ((1 << 32) - bound) % bound
            while m & 0xFFFFFFFF < t:
                self.rejections += 1
                m = (self.next() & 0xFFFFFFFF) * bound
        return m >> 32

    def unit_float(self, lo):
        r = self.bounded((1 << 24) + 1)
        unit = np.float32(r) * np.float32(2.0 ** -24)
        return (np.float32(1.0) - lo) * unit + lo


def reference():
    """[{seed, state, next, bounded: [{bound, draws}], floats: [{lo, bits}]}] and the rejections seen."""
    cases = []
    rejections = 0
    for seed in SEEDS:
        generator = Generator(seed)
        case = {"seed": seed, "state": list(generator.s)}
        case["next"] = [generator.next() for _ in range(6)]
        case["bounded"] = []
        for bound in BOUNDS:
            generator = Generator(seed)
            case["bounded"].append({"bound": bound, "draws": [generator.bounded(bound) for _ in range(8)]})
            rejections += generator.rejections
        case["floats"] = []
        for lo in FLOAT_LOWS:
            generator = Generator(seed)
            draws = [generator.unit_float(lo) for _ in range(8)]
            case["floats"].append({"lo_bits": int(lo.view(np.uint32)),
                                   "bits": [int(np.float32(v).view(np.uint32)) for v in draws]})
        cases.append(case)
    assert rejections > 0, "no bound forced a redraw"
    return {"cases": cases, "rejections": rejections}

#!/usr/bin/python3
"""Variational Bayes speaker refinement written directly from its formulas with
numpy, as an independent reference for the diarizer's VBx.

Reads one JSON object on standard input:
  {"X": [[...] * D] * T, "phi": [...] * D, "gamma": [[...] * S] * T,
   "maxIterations": int, "epsilon": float, "Fa": float, "Fb": float, "smoothing": float}
and writes {"gamma": [[...]], "pi": [...], "elbos": [...]} on standard output.
"""
import json
import sys

import numpy as np


def uniform_where_bad(rows, sums):
    good = (sums > 0) & np.isfinite(sums)
    out = np.full_like(rows, 1.0 / rows.shape[1])
    out[good] = rows[good] / sums[good, None]
    return out


def main():
    data = json.load(sys.stdin)
    X = np.array(data["X"], dtype=np.float64)
    phi = np.where(np.array(data["phi"]) <= 1e-12, 1e-12, np.array(data["phi"], dtype=np.float64))
    gamma = np.array(data["gamma"], dtype=np.float64)
    T, S = gamma.shape
    D = X.shape[1]
    Fa, Fb = data["Fa"], data["Fb"]
    smoothing = data["smoothing"]

    if smoothing >= 0:
        scaled = gamma * smoothing
        e = np.exp(scaled - scaled.max(axis=1, keepdims=True))
        gamma = uniform_where_bad(e, e.sum(axis=1))
    gamma = uniform_where_bad(gamma, gamma.sum(axis=1))

    pi = np.full(S, 1.0 / S)
    V = np.sqrt(phi)
    R = X * V
    G = -0.5 * (D * 1.8378770664093453 + (X ** 2).sum(axis=1))
    elbos = []
    for i in range(data["maxIterations"]):
        Ns = gamma.sum(axis=0)
        denominator = 1 + Fa / Fb * Ns[:, None] * phi[None, :]
        invL = np.where(denominator <= 1e-12, 1e12, 1 / denominator)
        alpha = Fa / Fb * invL * (gamma.T @ R)
        c = ((invL + alpha ** 2) * phi).sum(axis=1)
        log_p = Fa * (R @ alpha.T - 0.5 * c[None, :] + G[:, None])
        a = log_p + np.log(np.maximum(pi, 1e-8))[None, :]
        m = a.max(axis=1)
        e = np.exp(a - m[:, None])
        z = e.sum(axis=1)
        gamma = uniform_where_bad(e, z)
        good = (z > 0) & np.isfinite(z)
        evidence = np.where(good, m + np.log(np.where(good, z, 1)), m)
        totals = gamma.sum(axis=0)
        pi = totals / totals.sum() if totals.sum() > 0 and np.isfinite(totals.sum()) else np.full(S, 1.0 / S)
        elbo = evidence.sum() + Fb / 2 * (np.log(invL).sum() - invL.sum() - (alpha ** 2).sum() + S * D)
        elbos.append(float(elbo))
        if i > 0 and abs(elbos[-1] - elbos[-2]) < data["epsilon"]:
            break
    json.dump({"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}, sys.stdout)


if __name__ == "__main__":
    main()

#pragma once

// The recognizer's log-mel front end written with numpy in float64, the anchor
// the mel benchmarks are measured beside: pre-emphasis 0.97, zero padding of
// nFFT / 2 on both sides, a symmetric 400-sample Hann window centred in a
// 512-point frame every 160 samples, the power spectrum, 128 Slaney bands and
// log(x + 2^-24). Argument: the seconds of 16 kHz audio, the benchmarks' two
// sines 0.3 (sin 0.05 n + sin 0.31 n). Prints the best of five runs in
// seconds and the number of frames.
namespace lorvane::benchmarks {

inline const char* const kNumpyLogMel = R"(
import sys, time, numpy as np
seconds = int(sys.argv[1])
n = np.arange(seconds * 16000, dtype=np.float64)
audio = 0.3 * (np.sin(n * 0.05) + np.sin(n * 0.31))
rate, fft, hop, win, mels = 16000, 512, 160, 400, 128

def hz_to_mel(f):
    return np.where(f < 1000, f / (200 / 3), 15 + np.log(np.maximum(f, 1e-10) / 1000) / (np.log(6.4) / 27))

def mel_to_hz(m):
    return np.where(m < 15, m * (200 / 3), 1000 * np.exp((m - 15) * (np.log(6.4) / 27)))

edges = mel_to_hz(np.linspace(hz_to_mel(np.array(0.0)), hz_to_mel(np.array(rate / 2)), mels + 2))
bins = np.arange(fft // 2 + 1) * rate / fft
left, centre, right = edges[:-2, None], edges[1:-1, None], edges[2:, None]
bank = np.maximum(0, np.minimum((bins - left) / (centre - left), (right - bins) / (right - centre)))
bank *= 2 / (right - left)
window = np.zeros(fft)
window[(fft - win) // 2:(fft - win) // 2 + win] = np.hanning(win)

def log_mel(x):
    y = np.concatenate(([x[0]], x[1:] - 0.97 * x[:-1]))
    y = np.pad(y, fft // 2)
    frames = np.lib.stride_tricks.sliding_window_view(y, fft)[::hop]
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    return np.log(power @ bank.T + 2.0 ** -24)

best = float("inf")
for _ in range(5):
    start = time.perf_counter()
    result = log_mel(audio)
    best = min(best, time.perf_counter() - start)
print(best, result.shape[0])
)";

}  // namespace lorvane::benchmarks

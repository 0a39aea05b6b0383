#!/usr/bin/python3
"""The two speech front ends written with numpy in float64, straight from their
recipes: the reference the C++ front ends are compared with, and the anchor
their benchmarks are measured beside.

usage: front_end_reference.py OUTPUT_FOLDER
           writes the test signals and what both front ends make of them
       front_end_reference.py --time log-mel|filterbank SECONDS
           prints the best of five runs over SECONDS of the speech-like signal
           (seconds, then the frame count)

Recognizer log-mel (16 kHz): pre-emphasis 0.97 with y[0] = x[0] and every
sample at or past the valid length zeroed; 256 zeros on both sides; a
symmetric 400-point Hann window centred in 512-point frames every 160
samples; the power spectrum; 128 Slaney-scale bands with Slaney area
normalisation over 0-8000 Hz; log(energy + 2^-24); each band normalised over
the valid frames (valid samples // 160): mean, variance over n - 1 (taken as 0
for a single frame), (x - mean) / (sqrt(variance) + 1e-5); later frames 0.
Output [128, frames], frames = samples // 160 + 1.

Speaker filterbank (16 kHz): samples at the int16 scale (x 32768) cut into
whole 400-sample frames every 160 samples; per frame the mean removed, then
pre-emphasis 0.97 within the frame (x[i] -= 0.97 x[i - 1] from the end, then
x[0] -= 0.97 x[0]), a symmetric Hamming window 0.54 - 0.46 cos(2 pi n / 399),
zero-padded to 512 points; the power spectrum; 80 triangular bands equally
spaced on the mel scale 1127 ln(1 + f / 700) between 20 Hz and 8000 Hz
(triangles in mel, the Nyquist bin unused); log(max(energy, float epsilon));
then each band's mean over the utterance subtracted. Output [frames, 80].

OUTPUT/signal-<name>.f32        240001 float32 samples (15 s and one), little-endian:
                                speech (voiced syllables with noise), silence
                                (zeros) and sweep (a full-scale 20-8000 Hz sweep)
OUTPUT/log-mel-<name>-<samples>.f32      float32 [128, frames] of the first <samples>
OUTPUT/log-mel-speech-240001-valid-100037.f32   the same with only 100037 valid samples
OUTPUT/filterbank-<name>-<samples>.f32   float32 [frames, 80]
"""
import os
import sys
import time

import numpy as np

RATE = 16000
SIGNAL_LENGTH = 15 * RATE + 1
LENGTHS = (1, 159, 160, 400, 15 * RATE, 15 * RATE + 1)
PARTLY_VALID = (15 * RATE + 1, 100037)

# Recognizer log-mel.
FFT, HOP, WINDOW, MELS = 512, 160, 400, 128


def slaney_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    log_part = 15 + np.log(np.maximum(hz, 1e-10) / 1000) / (np.log(6.4) / 27)
    return np.where(hz < 1000, hz * 3 / 200, log_part)


def slaney_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    return np.where(mel < 15, mel * 200 / 3, 1000 * np.exp((mel - 15) * (np.log(6.4) / 27)))


def slaney_bank():
    edges = slaney_hz(np.linspace(slaney_mel(0.0), slaney_mel(RATE / 2), MELS + 2))
    bins = np.arange(FFT // 2 + 1) * RATE / FFT
    left, centre, right = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    bank = np.maximum(0, np.minimum((bins - left) / (centre - left), (right - bins) / (right - centre)))
    return bank * (2 / (right - left))


LOG_MEL_BANK = slaney_bank()
LOG_MEL_WINDOW = np.zeros(FFT)
LOG_MEL_WINDOW[(FFT - WINDOW) // 2:(FFT - WINDOW) // 2 + WINDOW] = np.hanning(WINDOW)


def log_mel(samples, valid):
    x = np.asarray(samples, dtype=np.float64)
    y = np.concatenate((x[:1], x[1:] - 0.97 * x[:-1]))
    y[valid:] = 0
    padded = np.pad(y, FFT // 2)
    frames = np.lib.stride_tricks.sliding_window_view(padded, FFT)[::HOP]
    assert frames.shape[0] == len(x) // HOP + 1
    power = np.abs(np.fft.rfft(frames * LOG_MEL_WINDOW, axis=1)) ** 2
    features = np.log(power @ LOG_MEL_BANK.T + 2.0 ** -24).T
    n = valid // HOP
    if n > 0:
        kept = features[:, :n]
        mean = kept.mean(axis=1, keepdims=True)
        variance = ((kept - mean) ** 2).sum(axis=1, keepdims=True) / (n - 1) if n > 1 else np.zeros_like(mean)
        features[:, :n] = (kept - mean) / (np.sqrt(variance) + 1e-5)
    features[:, n:] = 0
    return features


# Speaker filterbank.
BANDS, LOW_HZ = 80, 20.0


def mel_1127(hz):
    return 1127 * np.log(1 + np.asarray(hz, dtype=np.float64) / 700)


def triangular_bank():
    low, high = mel_1127(LOW_HZ), mel_1127(RATE / 2)
    step = (high - low) / (BANDS + 1)
    left = low + np.arange(BANDS)[:, None] * step
    centre, right = left + step, left + 2 * step
    mel = mel_1127(np.arange(FFT // 2) * RATE / FFT)[None, :]
    inside = (mel > left) & (mel < right)
    rising = (mel - left) / (centre - left)
    falling = (right - mel) / (right - centre)
    bank = np.where(inside, np.where(mel <= centre, rising, falling), 0.0)
    return np.pad(bank, ((0, 0), (0, 1)))


FILTERBANK_BANK = triangular_bank()
HAMMING = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(WINDOW) / (WINDOW - 1))


def filterbank(samples):
    x = np.asarray(samples, dtype=np.float64) * 32768
    if len(x) < WINDOW:
        return np.zeros((0, BANDS))
    frames = np.lib.stride_tricks.sliding_window_view(x, WINDOW)[::HOP].copy()
    assert frames.shape[0] == 1 + (len(x) - WINDOW) // HOP
    frames -= frames.mean(axis=1, keepdims=True)
    frames[:, 1:] -= 0.97 * frames[:, :-1].copy()
    frames[:, 0] -= 0.97 * frames[:, 0]
    power = np.abs(np.fft.rfft(frames * HAMMING, n=FFT, axis=1)) ** 2
    features = np.log(np.maximum(power @ FILTERBANK_BANK.T, np.finfo(np.float32).eps))
    return features - features.mean(axis=0, keepdims=True)


# Signals.
def speech_like():
    t = np.arange(SIGNAL_LENGTH) / RATE
    pitch = 130 + 40 * np.sin(2 * np.pi * 0.7 * t) + 15 * np.sin(2 * np.pi * 2.3 * t)
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    formants = ((700 + 200 * np.sin(2 * np.pi * 0.9 * t), 110), (1200 + 400 * np.sin(2 * np.pi * 0.6 * t), 140),
                (2600, 200))
    voiced = np.zeros_like(t)
    for harmonic in range(1, 60):
        frequency = harmonic * pitch
        gain = sum(1 / (1 + ((frequency - centre) / width) ** 2) for centre, width in formants)
        voiced += np.where(frequency < 7800, gain / harmonic ** 0.5, 0) * np.sin(harmonic * phase)
    syllables = np.maximum(0, np.sin(2 * np.pi * 3.1 * t)) ** 2
    noise = np.diff(np.random.default_rng(20261214).standard_normal(SIGNAL_LENGTH + 1))
    breath = (1 - syllables) * (np.sin(2 * np.pi * 0.45 * t) > 0.3)
    signal = syllables * voiced + 0.05 * breath * noise + 0.002 * noise
    return (0.6 * signal / np.abs(signal).max()).astype(np.float32)


def sweep():
    t = np.arange(SIGNAL_LENGTH) / RATE
    duration, start, stop = SIGNAL_LENGTH / RATE, 20.0, 8000.0
    rate = np.log(stop / start)
    return np.sin(2 * np.pi * start * duration / rate * (np.exp(t / duration * rate) - 1)).astype(np.float32)


SIGNALS = {"speech": speech_like, "silence": lambda: np.zeros(SIGNAL_LENGTH, np.float32), "sweep": sweep}


def write(folder, name, values):
    np.asarray(values, dtype="<f4").tofile(os.path.join(folder, name))


def make(folder):
    os.makedirs(folder, exist_ok=True)
    for name, make_signal in SIGNALS.items():
        signal = make_signal()
        write(folder, f"signal-{name}.f32", signal)
        for length in LENGTHS:
            write(folder, f"log-mel-{name}-{length}.f32", log_mel(signal[:length], length))
            write(folder, f"filterbank-{name}-{length}.f32", filterbank(signal[:length]))
    length, valid = PARTLY_VALID
    write(folder, f"log-mel-speech-{length}-valid-{valid}.f32", log_mel(SIGNALS["speech"]()[:length], valid))


def best_time(front_end, seconds):
    signal = np.resize(speech_like(), seconds * RATE)
    run = (lambda: log_mel(signal, len(signal))) if front_end == "log-mel" else (lambda: filterbank(signal))
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    print(best, result.shape[1] if front_end == "log-mel" else result.shape[0])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--time" and sys.argv[2] in ("log-mel", "filterbank"):
        best_time(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 2:
        make(sys.argv[1])
    else:
        sys.exit(__doc__)

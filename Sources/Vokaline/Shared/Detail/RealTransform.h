#pragma once

// FFTW's single-precision real-to-complex transform, shared by the log-mel
// extractors. Include only from source files: it brings in fftw3.h.

#include <cstring>
#include <fftw3.h>
#include <mutex>

namespace vokaline::detail {

// FFTW's planner is not thread-safe; plans are made and freed under this lock.
inline std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// A real-to-complex plan of `length` points with its own input and output
// arrays. `plan` is null when FFTW could not make one.
struct RealTransform {
    explicit RealTransform(int length) : length(length) {
        input = fftwf_alloc_real(length);
        output = fftwf_alloc_complex(length / 2 + 1);
        std::lock_guard lock(plannerMutex());
        if (input && output) plan = fftwf_plan_dft_r2c_1d(length, input, output, FFTW_ESTIMATE);
    }
    ~RealTransform() {
        std::lock_guard lock(plannerMutex());
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(input);
        fftwf_free(output);
    }
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    // Power re² + im² of bins 0…length/2 of `frame` (length samples), through
    // the caller's transform arrays.
    void power(const float* frame, float* realIn, fftwf_complex* spectrum, float* power) const {
        std::memcpy(realIn, frame, sizeof(float) * length);
        fftwf_execute_dft_r2c(plan, realIn, spectrum);
        for (int k = 0; k <= length / 2; ++k) {
            const float re = spectrum[k][0];
            const float im = spectrum[k][1];
            power[k] = re * re + im * im;
        }
    }

    int length;
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;
};

}  // namespace vokaline::detail

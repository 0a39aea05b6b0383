#pragma once

// FFTW's real-to-complex transform in single or double precision, shared by
// the log-mel extractors. Include only from source files: it brings in fftw3.h.

#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <new>

namespace vokaline::detail {

// FFTW's planner is not thread-safe; plans are made and freed under this lock.
inline std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// FFTW's functions for one precision.
template <typename Real>
struct FftwFunctions;

template <>
struct FftwFunctions<float> {
    using Complex = fftwf_complex;
    using Plan = fftwf_plan;
    static float* allocateReal(int length) { return fftwf_alloc_real(length); }
    static Complex* allocateComplex(int length) { return fftwf_alloc_complex(length); }
    static Plan plan(int length, float* in, Complex* out) {
        return fftwf_plan_dft_r2c_1d(length, in, out, FFTW_ESTIMATE);
    }
    static void execute(Plan plan, float* in, Complex* out) { fftwf_execute_dft_r2c(plan, in, out); }
    static void destroy(Plan plan) { fftwf_destroy_plan(plan); }
    static void free(void* memory) { fftwf_free(memory); }
};

template <>
struct FftwFunctions<double> {
    using Complex = fftw_complex;
    using Plan = fftw_plan;
    static double* allocateReal(int length) { return fftw_alloc_real(length); }
    static Complex* allocateComplex(int length) { return fftw_alloc_complex(length); }
    static Plan plan(int length, double* in, Complex* out) {
        return fftw_plan_dft_r2c_1d(length, in, out, FFTW_ESTIMATE);
    }
    static void execute(Plan plan, double* in, Complex* out) { fftw_execute_dft_r2c(plan, in, out); }
    static void destroy(Plan plan) { fftw_destroy_plan(plan); }
    static void free(void* memory) { fftw_free(memory); }
};

// A real-to-complex plan of `length` points with its own input and output
// arrays. `plan` is null when FFTW could not make one.
template <typename Real>
struct BasicRealTransform {
    using Functions = FftwFunctions<Real>;
    using Complex = typename Functions::Complex;

    explicit BasicRealTransform(int length) : length(length) {
        input = Functions::allocateReal(length);
        output = Functions::allocateComplex(length / 2 + 1);
        std::lock_guard lock(plannerMutex());
        if (input && output) plan = Functions::plan(length, input, output);
    }
    ~BasicRealTransform() {
        std::lock_guard lock(plannerMutex());
        if (plan) Functions::destroy(plan);
        Functions::free(input);
        Functions::free(output);
    }
    BasicRealTransform(const BasicRealTransform&) = delete;
    BasicRealTransform& operator=(const BasicRealTransform&) = delete;

    // Power re² + im² of bins 0…length/2 of `frame` (length samples), through
    // the caller's transform arrays (aligned as FFTW allocates them).
    void power(const Real* frame, Real* realIn, Complex* spectrum, Real* power) const {
        std::memcpy(realIn, frame, sizeof(Real) * length);
        Functions::execute(plan, realIn, spectrum);
        for (int k = 0; k <= length / 2; ++k) {
            const Real re = spectrum[k][0];
            const Real im = spectrum[k][1];
            power[k] = re * re + im * im;
        }
    }

    int length;
    Real* input = nullptr;
    Complex* output = nullptr;
    typename Functions::Plan plan = nullptr;
};

// Transform arrays of a caller's own, so that calls through one plan may
// overlap.
template <typename Real>
struct TransformArrays {
    using Functions = FftwFunctions<Real>;

    explicit TransformArrays(int length)
        : input(Functions::allocateReal(length)), spectrum(Functions::allocateComplex(length / 2 + 1)) {
        if (input == nullptr || spectrum == nullptr) {
            Functions::free(input);
            Functions::free(spectrum);
            throw std::bad_alloc();
        }
    }
    ~TransformArrays() {
        Functions::free(input);
        Functions::free(spectrum);
    }
    TransformArrays(const TransformArrays&) = delete;
    TransformArrays& operator=(const TransformArrays&) = delete;

    Real* input;
    typename Functions::Complex* spectrum;
};

struct RealTransform : BasicRealTransform<float> {
    using BasicRealTransform::BasicRealTransform;
};

// For spectra whose weak bins must keep their precision beside strong ones.
struct PreciseRealTransform : BasicRealTransform<double> {
    using BasicRealTransform::BasicRealTransform;
};

}  // namespace vokaline::detail

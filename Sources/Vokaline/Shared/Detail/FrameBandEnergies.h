#pragma once

// The mel band energies of analysis frames, in double precision: the bands
// far from a loud tone hold only its leakage, millionths of its power, which
// single-precision rounding of the frame or the transform would swamp.
// Include only from source files: it brings in fftw3.h.

#include "Vokaline/Shared/Detail/MelBands.h"
#include "Vokaline/Shared/Detail/RealTransform.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vokaline::detail {

class FrameBandEnergies {
public:
    // A caller's own frame and arrays, so that several may run at once.
    struct Work {
        explicit Work(const FrameBandEnergies& owner)
            : frame(owner.transform_.length, 0.0),
              arrays(owner.transform_.length),
              power(owner.transform_.length / 2 + 1),
              energies(owner.bands_.count()) {}

        std::vector<double> frame;  // the windowed frame, zero-padded to the transform's length
        TransformArrays<double> arrays;
        std::vector<double> power;
        std::vector<double> energies;  // one per band
    };

    // `bank`: one row of weights per band over bins 0 … transformLength / 2.
    FrameBandEnergies(int transformLength, const std::vector<std::vector<float>>& bank)
        : transform_(transformLength), bands_(bank) {
        if (transform_.plan == nullptr)
            throw std::runtime_error("FFT setup failed for n=" + std::to_string(transformLength));
    }

    // The band energies of work.frame's power spectrum, into work.energies.
    void operator()(Work& work) const {
        transform_.power(work.frame.data(), work.arrays.input, work.arrays.spectrum, work.power.data());
        bands_.energies(work.power.data(), work.energies.data());
    }

private:
    PreciseRealTransform transform_;
    MelBands bands_;
};

}  // namespace vokaline::detail

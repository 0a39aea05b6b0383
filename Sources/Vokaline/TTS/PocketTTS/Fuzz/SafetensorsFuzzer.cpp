// libFuzzer target for the voice-file reader: each input is a safetensors
// image, read as a voice's cache snapshot. A LoadError is an expected outcome;
// a crash, a sanitizer report (a read outside the image) or another exception
// is a finding.
//
// Built only by Clang (it is no part of the regular build or of CI):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLORVANE_SANITIZE=ON \
//       -DLORVANE_BUILD_TESTS=OFF -DLORVANE_BUILD_BENCHMARKS=OFF \
//       -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
//   cmake --build build-fuzz --target SafetensorsFuzzer
//   build-fuzz/Sources/Vokaline/SafetensorsFuzzer -max_len=65536 CORPUS_FOLDER
// A corpus can start from a small voice image such as the tests build.
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vokaline::PocketTtsConstantsLoader::voiceSnapshot(std::span<const std::uint8_t>(data, size), "fuzz");
    } catch (const vokaline::PocketTtsConstantsLoader::LoadError&) {}
    return 0;
}

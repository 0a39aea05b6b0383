// libFuzzer target for the model loader: each input becomes the graph of a
// model folder, which is loaded and, when it loads, run once on zero-filled
// inputs of its described shapes (with a state when it keeps one), then
// compiled as a package. An input starting with "{" holds "metadata.json"
// (states, functions, features) up to its first zero byte and the graph
// after it; function graphs the metadata names are that same graph. Any
// MLModelError is an expected outcome; a crash, a sanitizer report or
// another exception is a finding.
//
// Built only by Clang (it is no part of the regular build or of CI):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLORVANE_SANITIZE=ON \
//       -DLORVANE_BUILD_TESTS=OFF -DLORVANE_BUILD_BENCHMARKS=OFF \
//       -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
//   cmake --build build-fuzz --target ModelLoaderFuzzer
//   build-fuzz/Sources/Platform/CoreML/ModelLoaderFuzzer -max_len=65536 CORPUS_FOLDER
// A corpus can start from the fixture graphs (build/Fixtures/CoreML/*/model.onnx).
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const std::filesystem::path& modelFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("model-loader-fuzz-" + std::to_string(::getpid())) /
                    "Fuzz.mlmodelc";
        std::filesystem::create_directories(path);
        std::ofstream(path / coreml::compiledDataFileName, std::ios::binary).write("LVMC\x01\0\0\0", 8);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& folder = modelFolder();
    std::string bytes(reinterpret_cast<const char*>(data), size), metadata;
    if (!bytes.empty() && bytes[0] == '{') {
        const size_t end = bytes.find('\0');
        metadata = bytes.substr(0, end);
        bytes = end == std::string::npos ? std::string() : bytes.substr(end + 1);
    }
    std::error_code ignored;
    std::filesystem::remove(folder / coreml::metadataFileName, ignored);
    std::filesystem::remove_all(folder / "functions", ignored);
    auto write = [](const std::filesystem::path& path, const std::string& contents) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    };
    write(folder / coreml::graphFileName, bytes);
    if (!metadata.empty()) {
        write(folder / coreml::metadataFileName, metadata);
        std::filesystem::create_directories(folder / "functions");
        for (const char* function : {"functions/prefill.onnx", "functions/generate.onnx"})
            write(folder / function, bytes);
    }
    try {
        auto model = coreml::MLModel::load(folder);
        std::map<std::string, coreml::MLFeatureValue> inputs;
        for (const auto& [name, description] : model->modelDescription().inputDescriptionsByName) {
            if (!description.multiArrayConstraint) {
                inputs.emplace(name, coreml::MLFeatureValue(int64_t{1}));
                continue;
            }
            const auto& constraint = *description.multiArrayConstraint;
            int64_t count = 1;
            for (int64_t d : constraint.shape) count *= d;
            if (count > 4096) return 0;  // keep each run small
            inputs.emplace(name, coreml::MLFeatureValue(
                                     std::make_shared<coreml::MLMultiArray>(constraint.shape, constraint.dataType)));
        }
        coreml::MLDictionaryFeatureProvider input(std::move(inputs));
        if (model->modelDescription().stateDescriptionsByName.empty())
            model->prediction(input);
        else
            model->prediction(input, *model->makeState());
    } catch (const coreml::MLModelError&) {}
    try {
        std::filesystem::remove_all(coreml::MLModel::compileModel(folder).parent_path(), ignored);
    } catch (const coreml::MLModelError&) {}
    return 0;
}

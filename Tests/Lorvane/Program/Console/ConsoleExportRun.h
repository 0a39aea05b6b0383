#pragma once

#include "CapturedStream.h"
#include "ConsoleRun.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "Platform/Log/StandardError.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::testing {

// `lorvane --transcribe` over the recognizer's public export (a small copy of
// it) served by the test hub with a listing of sizes and digests: the
// program's own console run, engine and source, a fresh engine each run (as
// each start of the program has), no silence trimming, captured streams, and
// the run's writing folder `out`.
class ConsoleExportRun : public ConsoleRun {
protected:
    ConsoleExportRun() { std::filesystem::create_directories(folder_ / "out"); }

    // The export's files in `folder` as the recognizer's repository, its
    // graphs and weights as large files.
    void serveRecognizer(const std::filesystem::path& folder) {
        const std::string repository(parakeetExportRepository);
        hub.addFolderFromDisk(repository, "", folder);
        for (const char* large :
             {"encoder-model.int8.onnx", "encoder-model.onnx", "encoder-model.onnx.data", "decoder_joint-model.onnx"})
            hub.storeAsLargeFile(repository, large);
    }

    // One program run over `recording` with `switches` after its path: its
    // status, with what it wrote kept in output_ and errors_.
    int runConsole(const std::filesystem::path& recording, const std::vector<std::string>& switches) {
        auto engine = std::make_shared<ParakeetEngine>(ParakeetEngine::Dependencies{
            parakeetExportRecognizerSource(precision_), {}, [](const std::filesystem::path&) {
                return std::optional<int64_t>(int64_t{1} << 50);
            }});
        auto host = SpeechEngineHost::create(engine, [] { return std::shared_ptr<SpeechDetector>(); });
        CapturedStream output;
        CapturedStream errors;
        platform::StandardError errorLines(errors.stream());
        services_.output = output.stream();
        services_.errors = standardError_ ? standardError_ : &errorLines;
        services_.host = host.get();
        std::vector<std::string> arguments = {"/usr/bin/lorvane", "--transcribe", recording.string()};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        const int status = runConsoleTranscription(recording.string(), arguments, services_);
        output_ = output.text();
        errors_ = errors.text();
        return status;
    }

    SpeechEncoderPrecision precision_ = SpeechEncoderPrecision::int8;
    // When set, the run writes its progress line and failures there rather
    // than to a captured stream (errors_ then stays empty).
    platform::StandardError* standardError_ = nullptr;
    std::string output_;
    std::string errors_;
};

}  // namespace lorvane::testing

#pragma once

#include "CapturedStream.h"
#include "ConsoleRun.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "LorvaneCore/Speech/PublishedVadSource.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "Platform/Log/StandardError.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::testing {

// `lorvane --transcribe` over the recognizer's public export (a small copy of
// it) served by the test hub with a listing of sizes and digests: the
// program's own console run, engine and source, a fresh engine each run (as
// each start of the program has), no silence trimming unless `makeDetector_`
// gives a detector, captured streams, and the run's writing folder `out`.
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

    // The speaker models' exports (small graphs of their names, shapes and
    // operators), each as a large file.
    void serveSegmentation(const std::filesystem::path& graph) {
        const std::string segmentation(speakerSegmentationRepository);
        hub.addFileFromDisk(segmentation, std::string(speakerSegmentationGraph), graph);
        hub.storeAsLargeFile(segmentation, std::string(speakerSegmentationGraph));
    }
    void serveEmbedding(const std::filesystem::path& graph) {
        const std::string embedding(speakerEmbeddingRepository);
        hub.addFileFromDisk(embedding, "voxceleb_resnet34_LM.onnx", graph);
        hub.storeAsLargeFile(embedding, "voxceleb_resnet34_LM.onnx");
    }

    // The voice activity model's published file, as a large file.
    void servePublishedVad(const std::filesystem::path& graph) {
        const std::string repository(publishedVadRepository), file(publishedVadGraph);
        hub.addFileFromDisk(repository, file, graph);
        hub.storeAsLargeFile(repository, file);
    }

    // One program run over `recording` with `switches` after its path: its
    // status, with what it wrote kept in output_ and errors_.
    int runConsole(const std::filesystem::path& recording, const std::vector<std::string>& switches) {
        const FreeDiskSpaceSource plentyOfRoom = [](const std::filesystem::path&) {
            return std::optional<int64_t>(int64_t{1} << 50);
        };
        auto engine = std::make_shared<ParakeetEngine>(
            ParakeetEngine::Dependencies{parakeetExportRecognizerSource(precision_, plentyOfRoom), {}, plentyOfRoom});
        auto host = SpeechEngineHost::create(engine, makeDetector_);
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
    SpeechEngineHost::DetectorFactory makeDetector_ = [] { return std::shared_ptr<SpeechDetector>(); };
    std::string output_;
    std::string errors_;
};

}  // namespace lorvane::testing

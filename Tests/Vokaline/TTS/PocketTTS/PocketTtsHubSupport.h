#pragma once

#include "TestPaths.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace lorvane::testing {

// A hub serving the PocketTTS repository from the test fixtures: "v2.1/english"
// is the fixture pack with the stateful model and files the downloader must
// skip; "v2.1/german" is the pack without the stateful model and without the
// BOS-before-voice file; the Mimi encoder sits at the top.
class PocketTtsHubTest : public HubTest {
protected:
    static constexpr const char* repository = "Orrisant/pocket-tts-coreml";

    static std::filesystem::path fixtures() { return VOKALINE_POCKET_TTS_FIXTURES_DIR; }

    void SetUp() override {
        HubTest::SetUp();
        hub.addFolderFromDisk(repository, "v2.1/english", fixtures() / "Pack");
        hub.addFolderFromDisk(repository, "v2.1/english/pocket_state.mlmodelc",
                              fixtures() / "State" / "pocket_state.mlmodelc");
        for (const char* decoy : {"verify.wav", "x.mlpackage/Data/model.mlmodel", "constants/bos.npy", ".DS_Store"}) {
            hub.addFile(repository, std::string("v2.1/english/") + decoy, "not for the cache");
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures() / "Pack")) {
            const std::string relative = std::filesystem::relative(entry.path(), fixtures() / "Pack").string();
            if (entry.is_regular_file() && relative != "constants_bin/bos_before_voice.bin") {
                hub.addFileFromDisk(repository, "v2.1/german/" + relative, entry.path());
            }
        }
        hub.addFolderFromDisk(repository, "mimi_encoderv2.mlmodelc",
                              fixtures() / "Encoder" / "mimi_encoderv2.mlmodelc");
    }

    // The language root below the test's cache root.
    std::filesystem::path languageRoot(const std::string& language = "english") const {
        return models.path() / "Models" / "pocket-tts" / "v2.1" / language;
    }

    static std::string contentsOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool requested(const std::string& path) const {
        const std::string wanted = ModelHub::filePath(repository, path);
        for (const std::string& seen : requestedPaths()) {
            if (seen == wanted) return true;
        }
        return false;
    }
};

}  // namespace lorvane::testing

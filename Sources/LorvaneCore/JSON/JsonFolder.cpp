#include "LorvaneCore/JSON/JsonFolder.h"

#include "LorvaneCore/Log/Logger.h"
#include "Platform/Files/FileContents.h"

namespace fs = std::filesystem;

namespace lorvane {

std::vector<fs::path> listJsonFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    return files;
}

void readJsonFiles(const fs::path& folder, const std::string& skipLinePrefix,
                   const std::function<void(const std::string& contents)>& take) {
    for (const fs::path& file : listJsonFiles(folder)) {
        try {
            take(platform::readFileContents(file));
        } catch (const std::exception& error) {
            // The reasons name no path: POSIX errors carry only their number and
            // text, decoding errors a key path inside the document.
            log(skipLinePrefix + file.filename().string() + " — " + error.what());
        }
    }
}

}  // namespace lorvane

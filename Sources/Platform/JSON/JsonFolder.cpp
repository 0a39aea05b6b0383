#include "Platform/JSON/JsonFolder.h"

#include "Platform/Files/FileContents.h"
#include "Platform/LocalizedDescription.h"

namespace fs = std::filesystem;

namespace platform {

std::vector<fs::path> listJsonFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    return files;
}

void readJsonFiles(const fs::path& folder, const std::function<void(std::string&& contents)>& take,
                   const std::function<void(const std::string& fileName, const std::string& reason)>& skipped,
                   std::uintmax_t maximumFileSize) {
    for (const fs::path& file : listJsonFiles(folder)) {
        try {
            take(readFileContents(file, maximumFileSize));
        } catch (const std::exception& error) {
            // The reasons name no path: POSIX errors carry only their number and
            // text (in the language the application set), decoding errors a key
            // path inside the document.
            skipped(file.filename().string(), localizedDescription(error));
        }
    }
}

}  // namespace platform
